#pragma once
// The HTTP library, opened on first use instead of at start: it brings some thirty shared
// libraries with it, whose loading is most of a short run's start-up, and a run that needs no
// connection (or that can load it beside other start-up work) should not wait for them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace quarry::cache::detail {

// The library's entry points used here.
struct CurlLibrary {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  time_t (*getdate)(const char*, const time_t*);
};

// The loaded library, opened and initialised once per process; fails with an illegal-state
// error naming the cause when it cannot be (a later call tries again).
const CurlLibrary& curl();

}  // namespace quarry::cache::detail
