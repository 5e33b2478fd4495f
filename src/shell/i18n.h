// Our own words in the user's language.
//
// Every text of ours that a user sees goes through one of these, and only
// these (the names are GLib's i18n macros, so xgettext finds them; they call
// the C library's gettext, so the GLib-free core uses them too):
//
//   _("Download failed")              translated where it is written
//   N_("File")                        only marked: stored in English, and
//                                     translated with i18n::translate where
//                                     it is shown
//   C_("menu", "Zoom")                translated, with a context for the
//                                     translators where the text alone is
//                                     ambiguous
//   P_("%s file", "%s files", n)      the form for the number n in the
//                                     user's language
//
// A text with parts filled in at run time writes "%s" for each part, in
// order, and is completed with i18n::fill (never printf: a translation is
// data). A comment starting "TRANSLATORS:" right above the text goes to the
// translators. po/README.md tells how the catalogs are made and checked.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmaris::shell::i18n {

// The application's own text domain: po/<lang>.po is installed as
// share/locale/<lang>/LC_MESSAGES/velmaris.mo.
inline constexpr const char* kTextDomain = "velmaris";

// The translation of `text` in the user's language, or `text` itself.
const char* translate(const char* text);
// The same for a text with a context.
const char* translate(const char* context, const char* text);
// The form of `one`/`many` for the number `n` in the user's language.
const char* translate_plural(const char* one, const char* many, unsigned long n);

// `text` with each "%s" replaced by the next of `parts`, and "%N$s" by the
// Nth (translations may reorder them); "%%" is "%". A "%s" without a part
// is left out; parts without a "%s" are dropped.
std::string fill(std::string_view text, std::initializer_list<std::string_view> parts);

// Whether the user's language is written right to left (its translators
// say so).
bool right_to_left();

// The user's language as a tag for documents ("de", "pt-BR"): the language
// of our catalog in use, "en" when none is.
std::string document_language();

// Points the text domain at the compiled catalogs: <exe dir>/locale in the
// build tree, <exe dir>/../share/locale when installed. Call once, early.
void bind_catalogs();

}  // namespace velmaris::shell::i18n

#define _(text) ::velmaris::shell::i18n::translate(text)
#define N_(text) text
#define C_(context, text) ::velmaris::shell::i18n::translate(context, text)
#define P_(one, many, n) ::velmaris::shell::i18n::translate_plural(one, many, n)
