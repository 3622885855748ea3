// The libcurl functions this program calls, forwarded to libcurl opened on
// the first call. libcurl brings some thirty libraries (TLS, Kerberos, LDAP,
// SSH and the rest) that cost start-up time and resident memory in every run,
// while most runs never make an outgoing request.
//
// The forwarders are hidden: they serve this program's own calls and are not
// exported to the window module, whose toolkit binds to the real libraries.
// When libcurl cannot be opened every call fails the way libcurl reports its
// own failures (a null handle, CURLE_FAILED_INIT), which every caller already
// handles, and the loader's reason is logged once.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <cstdarg>

#include "platform/lazy_library.h"

#ifndef TAMRISK_CURL_SONAME
#define TAMRISK_CURL_SONAME "libcurl.so.4"
#endif

#define TAMRISK_HIDDEN __attribute__((visibility("hidden")))

// The forwarders keep libcurl's own signatures, whose last named parameter
// is an enumeration; its values fit an int, so va_start is sound here.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

tamrisk::platform::LazyLibrary& curl_library() {
  static tamrisk::platform::LazyLibrary library(TAMRISK_CURL_SONAME);
  return library;
}

template <typename Function>
Function real(const char* name) {
  auto& library = curl_library();
  void* found = library.symbol(name);
  if (!found && !library.error().empty()) {
    static std::once_flag logged;
    std::call_once(logged, [&] { spdlog::warn("联网功能不可用：{} 加载不了：{}", library.soname(), library.error()); });
  }
  return reinterpret_cast<Function>(found);
}

}  // namespace

// Each forwarder looks its function up once; a missing one answers as
// libcurl answers a failed initialisation.
#define TAMRISK_REAL(name) static const auto real_##name = real<decltype(&name)>(#name)

extern "C" {

TAMRISK_HIDDEN CURLcode curl_global_init(long flags) {
  TAMRISK_REAL(curl_global_init);
  return real_curl_global_init ? real_curl_global_init(flags) : CURLE_FAILED_INIT;
}

TAMRISK_HIDDEN CURL* curl_easy_init(void) {
  TAMRISK_REAL(curl_easy_init);
  return real_curl_easy_init ? real_curl_easy_init() : nullptr;
}

TAMRISK_HIDDEN void curl_easy_cleanup(CURL* curl) {
  TAMRISK_REAL(curl_easy_cleanup);
  if (real_curl_easy_cleanup) real_curl_easy_cleanup(curl);
}

TAMRISK_HIDDEN void curl_easy_reset(CURL* curl) {
  TAMRISK_REAL(curl_easy_reset);
  if (real_curl_easy_reset) real_curl_easy_reset(curl);
}

// The value's type follows from the option's number range, as libcurl reads
// it: long, data pointer, function pointer, curl_off_t, then blob pointer.
TAMRISK_HIDDEN CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  TAMRISK_REAL(curl_easy_setopt);
  if (!real_curl_easy_setopt) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real_curl_easy_setopt(curl, option, va_arg(values, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = real_curl_easy_setopt(curl, option, va_arg(values, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = real_curl_easy_setopt(curl, option, va_arg(values, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    result = real_curl_easy_setopt(curl, option, va_arg(values, curl_off_t));
  else
    result = real_curl_easy_setopt(curl, option, va_arg(values, void*));
  va_end(values);
  return result;
}

// Every piece of information is written through a pointer.
TAMRISK_HIDDEN CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  TAMRISK_REAL(curl_easy_getinfo);
  if (!real_curl_easy_getinfo) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, info);
  CURLcode result = real_curl_easy_getinfo(curl, info, va_arg(values, void*));
  va_end(values);
  return result;
}

TAMRISK_HIDDEN CURLcode curl_easy_perform(CURL* curl) {
  TAMRISK_REAL(curl_easy_perform);
  return real_curl_easy_perform ? real_curl_easy_perform(curl) : CURLE_FAILED_INIT;
}

TAMRISK_HIDDEN CURLcode curl_easy_send(CURL* curl, const void* buffer, size_t length, size_t* sent) {
  TAMRISK_REAL(curl_easy_send);
  return real_curl_easy_send ? real_curl_easy_send(curl, buffer, length, sent) : CURLE_FAILED_INIT;
}

TAMRISK_HIDDEN CURLcode curl_easy_recv(CURL* curl, void* buffer, size_t length, size_t* received) {
  TAMRISK_REAL(curl_easy_recv);
  return real_curl_easy_recv ? real_curl_easy_recv(curl, buffer, length, received) : CURLE_FAILED_INIT;
}

TAMRISK_HIDDEN const char* curl_easy_strerror(CURLcode code) {
  TAMRISK_REAL(curl_easy_strerror);
  if (real_curl_easy_strerror) return real_curl_easy_strerror(code);
  return code == CURLE_FAILED_INIT ? "libcurl could not be loaded" : "libcurl error";
}

TAMRISK_HIDDEN void curl_free(void* pointer) {
  TAMRISK_REAL(curl_free);
  if (real_curl_free) real_curl_free(pointer);
}

TAMRISK_HIDDEN curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  TAMRISK_REAL(curl_slist_append);
  return real_curl_slist_append ? real_curl_slist_append(list, text) : nullptr;
}

TAMRISK_HIDDEN void curl_slist_free_all(curl_slist* list) {
  TAMRISK_REAL(curl_slist_free_all);
  if (real_curl_slist_free_all) real_curl_slist_free_all(list);
}

TAMRISK_HIDDEN CURLU* curl_url(void) {
  TAMRISK_REAL(curl_url);
  return real_curl_url ? real_curl_url() : nullptr;
}

TAMRISK_HIDDEN void curl_url_cleanup(CURLU* url) {
  TAMRISK_REAL(curl_url_cleanup);
  if (real_curl_url_cleanup) real_curl_url_cleanup(url);
}

TAMRISK_HIDDEN CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  TAMRISK_REAL(curl_url_get);
  return real_curl_url_get ? real_curl_url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

TAMRISK_HIDDEN CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  TAMRISK_REAL(curl_url_set);
  return real_curl_url_set ? real_curl_url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

TAMRISK_HIDDEN const char* curl_url_strerror(CURLUcode code) {
  TAMRISK_REAL(curl_url_strerror);
  return real_curl_url_strerror ? real_curl_url_strerror(code) : "libcurl could not be loaded";
}

}  // extern "C"
