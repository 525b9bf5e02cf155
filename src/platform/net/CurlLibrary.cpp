// libcurl, loaded at the first transfer instead of with the program. Linked
// in, it and what it brings (OpenSSL, GnuTLS, libssh2, Kerberos, LDAP, ...)
// cost about 8 MB of resident memory from start-up on, relocated and
// initialised whether or not the program ever uploads; a program that only
// saves files or shows the live view never pays for them now.
//
// The libcurl functions the program calls are defined here under their own
// names and forward to the loaded library, so callers include <curl/curl.h>
// and call libcurl as usual. Where the real library is linked as well (a
// test's own use of it), the program's definitions take precedence and
// still forward to it.
#define CURL_DISABLE_TYPECHECK // the definitions below would otherwise meet its macros
#include "platform/net/CurlLibrary.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

struct CurlFunctions {
    bool loaded = false;
    CURLcode (*global_init)(long);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_cleanup)(CURLM*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

template <typename F>
bool Resolve(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

CurlFunctions Load()
{
    CurlFunctions f{};
    // The library stays loaded to the end: OpenSSL cannot be unloaded.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return f;
    const bool all = Resolve(library, "curl_global_init", f.global_init) &&
        Resolve(library, "curl_global_cleanup", f.global_cleanup) && Resolve(library, "curl_easy_init", f.easy_init) &&
        Resolve(library, "curl_easy_cleanup", f.easy_cleanup) && Resolve(library, "curl_easy_setopt", f.easy_setopt) &&
        Resolve(library, "curl_easy_perform", f.easy_perform) &&
        Resolve(library, "curl_easy_getinfo", f.easy_getinfo) &&
        Resolve(library, "curl_easy_strerror", f.easy_strerror) && Resolve(library, "curl_multi_init", f.multi_init) &&
        Resolve(library, "curl_multi_add_handle", f.multi_add_handle) &&
        Resolve(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
        Resolve(library, "curl_multi_perform", f.multi_perform) && Resolve(library, "curl_multi_poll", f.multi_poll) &&
        Resolve(library, "curl_multi_wakeup", f.multi_wakeup) &&
        Resolve(library, "curl_multi_info_read", f.multi_info_read) &&
        Resolve(library, "curl_multi_cleanup", f.multi_cleanup) &&
        Resolve(library, "curl_slist_append", f.slist_append) &&
        Resolve(library, "curl_slist_free_all", f.slist_free_all);
    // One global initialisation for the program's life, before any handle.
    f.loaded = all && f.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return f;
}

std::once_flag g_once;
CurlFunctions g_curl{};
std::atomic<bool> g_loaded{false};

// The loaded library, or null when it cannot be loaded or initialised.
const CurlFunctions* Curl()
{
    std::call_once(g_once, [] {
        g_curl = Load();
        g_loaded.store(g_curl.loaded, std::memory_order_release);
    });
    return g_curl.loaded ? &g_curl : nullptr;
}

} // namespace

namespace platform {

void ReleaseCurl()
{
    // A program that never transferred anything has nothing to release.
    if (g_loaded.load(std::memory_order_acquire))
        g_curl.global_cleanup();
}

} // namespace platform

extern "C" {

CURLcode curl_global_init(long flags)
{
    const CurlFunctions* c = Curl();
    return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup()
{
    if (g_loaded.load(std::memory_order_acquire))
        g_curl.global_cleanup();
}

CURL* curl_easy_init()
{
    const CurlFunctions* c = Curl();
    return c ? c->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    if (const CurlFunctions* c = Curl(); c && handle)
        c->easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    const CurlFunctions* c = Curl();
    if (!c)
        return CURLE_FAILED_INIT;
    // The value's type follows from the option's number, as libcurl itself
    // reads it.
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = c->easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = c->easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = c->easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = c->easy_setopt(handle, option, va_arg(args, curl_off_t));
    else
        result = c->easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return result;
}

CURLcode curl_easy_perform(CURL* handle)
{
    const CurlFunctions* c = Curl();
    return c ? c->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    const CurlFunctions* c = Curl();
    if (!c)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return c->easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code)
{
    const CurlFunctions* c = Curl();
    return c ? c->easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init()
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready)
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

// Called from another thread to end a wait: a multi handle exists only once
// the library is loaded, so this never loads it.
CURLMcode curl_multi_wakeup(CURLM* multi)
{
    return g_loaded.load(std::memory_order_acquire) ? g_curl.multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_info_read(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    const CurlFunctions* c = Curl();
    return c ? c->multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const CurlFunctions* c = Curl();
    return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (const CurlFunctions* c = Curl(); c && list)
        c->slist_free_all(list);
}

} // extern "C"
