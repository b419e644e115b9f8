#pragma once

// The window's native objects, shared by the window backend's parts. Touched on the UI thread
// only; the pointers are set when the window is built, before any page call can arrive.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/common/extension.hpp"
#include "shell/gtk/ui_queue.hpp"

namespace talvenor::shell::gtk {

struct GtkHost {
  UiQueue queue;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The URL opener: open_url within the call's scopes, reveal_item_in_dir.
std::unique_ptr<Extension> make_opener_extension();
// The native dialogs: the folder and file chooser.
std::unique_ptr<Extension> make_dialog_extension(GtkHost& host);
// The window part's queries.
std::unique_ptr<Extension> make_window_extension(GtkHost& host);

}  // namespace talvenor::shell::gtk
