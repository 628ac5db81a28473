#include "commands/bodies.hpp"

namespace ov::cmd {

json get_part(Core&, const Args& a) {
  a.integer("lcsc"); a.opt_text("library");
  (void)a;
  not_available();
}

json search_parts(Core&, const Args& a) {
  a.text("query"); a.opt_text("library"); a.opt_integer("minStock"); a.opt_integer("limit"); a.opt_integer("offset"); a.opt_text("sort"); a.opt_text("manufacturer"); a.opt_text("category"); a.opt_text("subcategory"); a.opt_text("package"); a.filters("specFilters");
  (void)a;
  not_available();
}

json get_categories(Core&, const Args& a) {
  a.opt_text("library"); a.opt_text("query"); a.opt_text("manufacturer"); a.opt_text("package"); a.filters("specFilters");
  (void)a;
  not_available();
}

json get_manufacturers(Core&, const Args& a) {
  a.opt_text("library"); a.opt_text("query"); a.opt_text("category"); a.opt_text("subcategory"); a.opt_text("package"); a.filters("specFilters");
  (void)a;
  not_available();
}

json get_packages(Core&, const Args& a) {
  a.opt_text("library"); a.opt_text("query"); a.opt_text("manufacturer"); a.opt_text("category"); a.opt_text("subcategory"); a.filters("specFilters");
  (void)a;
  not_available();
}

json get_category_facets(Core&, const Args& a) {
  a.opt_text("library"); a.text("category"); a.opt_text("subcategory");
  (void)a;
  not_available();
}

json get_spec_value_facets(Core&, const Args& a) {
  a.opt_text("library"); a.text("key"); a.opt_text("query"); a.opt_text("manufacturer"); a.opt_text("category"); a.opt_text("subcategory"); a.opt_text("package"); a.filters("specFilters");
  (void)a;
  not_available();
}

}  // namespace ov::cmd
