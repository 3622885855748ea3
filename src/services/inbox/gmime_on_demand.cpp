// The GMime and GLib functions the MIME parser calls, forwarded to GMime
// opened on first use (GLib and GObject come with it as its dependencies).
// The forwarders are hidden, so the window module's toolkit binds to the real
// GLib and not to these.
#include "services/inbox/gmime_on_demand.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>

#include "platform/lazy_library.h"

#ifndef TAMRISK_GMIME_SONAME
// Used only when the build does not define a name of its own.
#define TAMRISK_GMIME_SONAME "libgmime-3.0.so.0"
#endif

namespace tamrisk::inbox {
namespace {

// The static is built on the first call, and gmime_missing and every forwarder share it, so the
// check and the later lookups concern the same library object.
platform::LazyLibrary& gmime_library() {
  static platform::LazyLibrary library(TAMRISK_GMIME_SONAME);
  return library;
}

// Callers ask gmime_missing() first, so a missing function here means a
// library that does not match its headers: nothing sound can follow.
template <typename Function>
Function real(const char* name) {
  // Function is the pointer type a forwarder takes from GMime's or GLib's own declaration. The
  // lookup itself yields an untyped address, so the cast below is only as right as the match
  // between headers and library.
  void* found = gmime_library().symbol(name);
  if (!found) {
    // The name is printed before the abort because a forwarder has no way to report an error: its
    // signature is fixed by the library.
    std::fprintf(stderr, "%s: %s missing\n", gmime_library().soname().c_str(), name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

}  // namespace

// Opens the library if need be. nullopt means that the forwarders may be called; otherwise the
// text names the library and the reason it did not load. Call it before the first GMime or GLib
// function, since a forwarder without its library ends the process.
std::optional<std::string> gmime_missing() {
  if (gmime_library().open()) return std::nullopt;
  return gmime_library().soname() + " 加载不了：" + gmime_library().error();
}

}  // namespace tamrisk::inbox

// Defines a function under the library's own name, so that calls written against the headers land
// here. The static looks the symbol up on the first call and later calls reuse the pointer. For
// g_free, #name gives the string "g_free" to look up, decltype(&name) its declared type, and the
// last line becomes `return forward (memory);`, which C++ also allows for a void result.
#define TAMRISK_FORWARD(result, name, parameters, arguments)                        \
  __attribute__((visibility("hidden"))) result name parameters {                    \
    static const auto forward = tamrisk::inbox::real<decltype(&name)>(#name);       \
    return forward arguments;                                                       \
  }

extern "C" {

// Each entry repeats the header's signature and then the bare parameter names in the same order; a
// function without parameters has (void) and (). The two g_type_check functions are listed because
// GLib's cast and type test macros expand to calls of them. A further library function used by the
// parser needs an entry here, or its call has nothing to bind to unless the library is linked.
TAMRISK_FORWARD(void, g_free, (gpointer memory), (memory))
TAMRISK_FORWARD(void, g_object_unref, (gpointer object), (object))
TAMRISK_FORWARD(GTypeInstance*, g_type_check_instance_cast, (GTypeInstance * instance, GType type),
                (instance, type))
TAMRISK_FORWARD(gboolean, g_type_check_instance_is_a, (GTypeInstance * instance, GType type), (instance, type))

TAMRISK_FORWARD(void, g_mime_init, (void), ())
TAMRISK_FORWARD(GType, g_mime_object_get_type, (void), ())
TAMRISK_FORWARD(GType, g_mime_part_get_type, (void), ())
TAMRISK_FORWARD(GType, g_mime_text_part_get_type, (void), ())
TAMRISK_FORWARD(GType, g_mime_multipart_get_type, (void), ())
TAMRISK_FORWARD(GType, g_mime_stream_mem_get_type, (void), ())

TAMRISK_FORWARD(GMimeStream*, g_mime_stream_mem_new, (void), ())
TAMRISK_FORWARD(GMimeStream*, g_mime_stream_mem_new_with_buffer, (const char* buffer, size_t length),
                (buffer, length))
TAMRISK_FORWARD(GByteArray*, g_mime_stream_mem_get_byte_array, (GMimeStreamMem * stream), (stream))
TAMRISK_FORWARD(GMimeParser*, g_mime_parser_new_with_stream, (GMimeStream * stream), (stream))
TAMRISK_FORWARD(GMimeMessage*, g_mime_parser_construct_message,
                (GMimeParser * parser, GMimeParserOptions* options), (parser, options))
TAMRISK_FORWARD(GMimeObject*, g_mime_message_get_mime_part, (GMimeMessage * message), (message))

TAMRISK_FORWARD(GMimeHeaderList*, g_mime_object_get_header_list, (GMimeObject * object), (object))
TAMRISK_FORWARD(GMimeContentType*, g_mime_object_get_content_type, (GMimeObject * object), (object))
TAMRISK_FORWARD(int, g_mime_header_list_get_count, (GMimeHeaderList * headers), (headers))
TAMRISK_FORWARD(GMimeHeader*, g_mime_header_list_get_header_at, (GMimeHeaderList * headers, int index),
                (headers, index))
TAMRISK_FORWARD(const char*, g_mime_header_get_name, (GMimeHeader * header), (header))
TAMRISK_FORWARD(const char*, g_mime_header_get_value, (GMimeHeader * header), (header))
TAMRISK_FORWARD(gboolean, g_mime_content_type_is_type,
                (GMimeContentType * type, const char* major, const char* minor), (type, major, minor))

TAMRISK_FORWARD(gboolean, g_mime_part_is_attachment, (GMimePart * part), (part))
TAMRISK_FORWARD(GMimeDataWrapper*, g_mime_part_get_content, (GMimePart * part), (part))
TAMRISK_FORWARD(ssize_t, g_mime_data_wrapper_write_to_stream, (GMimeDataWrapper * wrapper, GMimeStream* stream),
                (wrapper, stream))
TAMRISK_FORWARD(char*, g_mime_text_part_get_text, (GMimeTextPart * part), (part))
TAMRISK_FORWARD(int, g_mime_multipart_get_count, (GMimeMultipart * multipart), (multipart))
TAMRISK_FORWARD(GMimeObject*, g_mime_multipart_get_part, (GMimeMultipart * multipart, int index),
                (multipart, index))

}  // extern "C"
