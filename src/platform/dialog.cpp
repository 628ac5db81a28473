// The file and folder chooser of the dialog facility: a native chooser, modal
// over the window, that answers the call once the user has chosen (the chosen
// path, or a list of them) or cancelled (null).
#include "platform/app_private.hpp"

namespace ov::platform {

// plugin:dialog|open {options: {directory, multiple, title, defaultPath, filters}}
void App::open_dialog(CallId id, const Args& a) {
  // Missing or null options count as an empty map, so the chooser then opens with its defaults:
  // one existing file, no filters.
  json options = json::object();
  if (const json* o = a.find("options"); o && !o->is_null()) {
    if (!o->is_object()) a.fail("options", "invalid type: " + describe_json_value(*o) + ", expected a map");
    options = *o;
  }
  // A second Args over the nested map, so the keys below are looked up inside options and not
  // beside it.
  Args opt(a.command(), options);
  // An explicit null means false, the same as a missing key.
  auto flag = [&](const char* key) {
    const json* v = opt.find(key);
    if (!v || v->is_null()) return false;
    return opt.flag(key);
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  auto title = opt.opt_text("title");
  auto default_path = opt.opt_text("defaultPath");

  GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string heading = title ? *title : (directory ? "Select Folder" : "Open File");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(heading.c_str(), window_, action,
                                                              directory ? "_Select" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  // A folder is opened as the starting place; any other path is taken as a file to preselect.
  if (default_path && !default_path->empty()) {
    if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(fc, default_path->c_str());
    else
      gtk_file_chooser_set_filename(fc, default_path->c_str());
  }
  // Filters are read leniently: entries of the wrong type are skipped without failing the call.
  // The extension "png" becomes the pattern "*.png".
  if (const json* filters = opt.find("filters"); filters && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (auto n = f.find("name"); n != f.end() && n->is_string())
        gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts)
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
      // The chooser takes over the new filter's floating reference, so there is no unref here.
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  // What the response handler needs: it has no captures, since it must convert to a plain C
  // function pointer.
  struct Job {
    App* app;
    CallId id;
    bool multiple;
  };
  // Owned by the signal connection, whose destroy callback deletes it when the closure goes away.
  auto* job = new Job{this, id, multiple};
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
        auto* job = static_cast<Job*>(p);
        logging::guard([&] {
          // Stays null for every response but ACCEPT, closing the dialog included.
          json result = nullptr;  // cancelled
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            json list = json::array();
            for (GSList* l = files; l; l = l->next) list.push_back(static_cast<const char*>(l->data));
            g_slist_free_full(files, g_free);
            // The request decides the shape, not the number chosen: one file gives ["/a"] with
            // multiple set and "/a" without.
            if (job->multiple)
              result = std::move(list);
            else if (!list.empty())
              result = list[0];
          }
          job->app->answer(job->id, result);
        });
        // Drops the reference from gtk_file_chooser_native_new, which had to last until the user
        // responded.
        g_object_unref(dialog);
      }),
      job, [](gpointer p, GClosure*) { delete static_cast<Job*>(p); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Returns at once; the call stays pending under its id until the handler above answers it.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace ov::platform
