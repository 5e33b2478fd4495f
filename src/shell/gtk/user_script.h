// Scripts added to a web view's user content: top-level frame only, at
// document start, in the order they are added.
#pragma once

#include <webkit/webkit.h>

#include <string>

namespace velmaris::shell::gtk {

// Adds `source` to `ucm`, in the page's own script world, or in the script
// world named `world`.
void add_document_start_script(WebKitUserContentManager* ucm, const std::string& source,
                               const char* world = nullptr);

// Adds `source` in the page's own script world, for the documents whose
// address matches `pattern` alone (the engine's URL pattern, such as
// "https://app.example/*").
void add_document_start_script_for(WebKitUserContentManager* ucm, const std::string& source,
                                   const std::string& pattern);

}  // namespace velmaris::shell::gtk
