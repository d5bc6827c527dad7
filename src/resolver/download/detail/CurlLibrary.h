#pragma once
// The HTTP library, opened at the first connection instead of at start: it brings some thirty
// shared libraries with it (TLS, Kerberos, LDAP...), whose loading would be most of a short
// run's start-up, and a run that makes no HTTP(S) transfer (a resolution from file:
// repositories, a request that fails before any) should not pay for them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quarry::cache::detail {

// The TLS functions applied to the library's own connections (a custom host-name check on its
// TLS context and certificates). They are taken from the TLS library the HTTP library loaded:
// a program may carry its own copy of the cryptography library, whose functions must never be
// handed the other copy's objects.
struct TlsLibrary {
  decltype(&::CRYPTO_get_ex_new_index) get_ex_new_index;
  decltype(&::SSL_CTX_set_ex_data) ctx_set_ex_data;
  decltype(&::SSL_CTX_get_ex_data) ctx_get_ex_data;
  decltype(&::SSL_CTX_set_verify) ctx_set_verify;
  decltype(&::SSL_get_SSL_CTX) ssl_get_ctx;
  decltype(&::SSL_get_ex_data_X509_STORE_CTX_idx) ssl_store_ctx_index;
  decltype(&::X509_STORE_CTX_get_error_depth) store_error_depth;
  decltype(&::X509_STORE_CTX_get_ex_data) store_get_ex_data;
  decltype(&::X509_STORE_CTX_get_current_cert) store_current_cert;
  decltype(&::X509_check_host) check_host;
  decltype(&::X509_check_ip_asc) check_ip;
  decltype(&::X509_get_ext_d2i) get_ext_d2i;
  decltype(&::OPENSSL_sk_num) sk_num;
  decltype(&::OPENSSL_sk_value) sk_value;
  decltype(&::ASN1_STRING_get0_data) string_data;
  decltype(&::ASN1_STRING_length) string_length;
  decltype(&::GENERAL_NAMES_free) general_names_free;
};

// The library's entry points used here.
struct CurlLibrary {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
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
  // Null when the library runs over another TLS library, or one that lacks a function.
  const TlsLibrary* tls;
};

// The loaded library, opened and initialised once per process; fails with an illegal-state
// error naming the cause when it cannot be (a later call tries again).
const CurlLibrary& curl();

}  // namespace quarry::cache::detail
