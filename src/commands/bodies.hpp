#pragma once
// The command bodies. Each decodes its own arguments from Args in the order of
// the command table (the first failure is the answer) and returns its result as
// JSON, or throws CommandError with the error text.
#include "commands/args.hpp"
#include "state/core.hpp"

namespace ov::cmd {

using Body = json (*)(Core&, const Args&);

// catalog
json get_part(Core&, const Args&);
json search_parts(Core&, const Args&);
json get_categories(Core&, const Args&);
json get_manufacturers(Core&, const Args&);
json get_packages(Core&, const Args&);
json get_category_facets(Core&, const Args&);
json get_spec_value_facets(Core&, const Args&);
// libraries
json get_library_status(Core&, const Args&);
json get_available_libraries(Core&, const Args&);
json download_library(Core&, const Args&);
json delete_library(Core&, const Args&);
// configuration
json get_app_config(Core&, const Args&);
json save_app_config(Core&, const Args&);
json add_recent_project(Core&, const Args&);
// diagnostics
json frontend_log(Core&, const Args&);
json open_log_dir(Core&, const Args&);
json get_debug_bundle(Core&, const Args&);
// KiCad
json detect_kicad(Core&, const Args&);
json list_kicad_projects(Core&, const Args&);
json validate_kicad_project(Core&, const Args&);
// part data and import
json get_part_detail(Core&, const Args&);
json get_part_step(Core&, const Args&);
json import_part(Core&, const Args&);
// account
json auth_sign_in(Core&, const Args&);
json auth_session(Core&, const Args&);
json auth_sign_out(Core&, const Args&);
json auth_token(Core&, const Args&);

// The answer of a command whose body is not in this build yet.
[[noreturn]] void not_available();

}  // namespace ov::cmd
