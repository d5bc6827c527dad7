#include "resolver/download/detail/CurlLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "lib/base/Exception.h"

namespace quarry::cache::detail {

namespace {

std::atomic<CurlLibrary*> ready{nullptr};

// Binds each slot to the symbol of that name in the handle's library or in the libraries it
// loaded; `complete` turns false when one is missing.
struct Binder {
  void* handle;
  bool complete = true;
  template <typename F>
  void operator()(F& slot, const char* name) {
    void* f = ::dlsym(handle, name);
    if (!f) complete = false;
    slot = reinterpret_cast<std::remove_reference_t<F>>(f);
  }
};

// The TLS functions from the library's own dependencies (null when it is built over another
// TLS library).
const TlsLibrary* bindTls(void* handle) {
  auto* t = new TlsLibrary{};
  Binder bind{handle};
  bind(t->get_ex_new_index, "CRYPTO_get_ex_new_index");
  bind(t->ctx_set_ex_data, "SSL_CTX_set_ex_data");
  bind(t->ctx_get_ex_data, "SSL_CTX_get_ex_data");
  bind(t->ctx_set_verify, "SSL_CTX_set_verify");
  bind(t->ssl_get_ctx, "SSL_get_SSL_CTX");
  bind(t->ssl_store_ctx_index, "SSL_get_ex_data_X509_STORE_CTX_idx");
  bind(t->store_error_depth, "X509_STORE_CTX_get_error_depth");
  bind(t->store_get_ex_data, "X509_STORE_CTX_get_ex_data");
  bind(t->store_current_cert, "X509_STORE_CTX_get_current_cert");
  bind(t->check_host, "X509_check_host");
  bind(t->check_ip, "X509_check_ip_asc");
  bind(t->get_ext_d2i, "X509_get_ext_d2i");
  bind(t->sk_num, "OPENSSL_sk_num");
  bind(t->sk_value, "OPENSSL_sk_value");
  bind(t->string_data, "ASN1_STRING_get0_data");
  bind(t->string_length, "ASN1_STRING_length");
  bind(t->general_names_free, "GENERAL_NAMES_free");
  if (bind.complete) return t;
  delete t;
  return nullptr;
}

}  // namespace

const CurlLibrary& curl() {
  static std::mutex mutex;
  static CurlLibrary* loaded = nullptr;
  if (CurlLibrary* l = ready.load(std::memory_order_acquire)) return *l;
  std::lock_guard lock(mutex);
  if (!loaded) {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      throw zarn::base::IllegalState(std::string("the HTTP library could not be loaded: ") +
                                     (why ? why : "libcurl.so.4"));
    }
    auto* l = new CurlLibrary{};
    Binder bind{handle};
    bind(l->global_init, "curl_global_init");
    bind(l->easy_init, "curl_easy_init");
    bind(l->easy_setopt, "curl_easy_setopt");
    bind(l->easy_getinfo, "curl_easy_getinfo");
    bind(l->easy_pause, "curl_easy_pause");
    bind(l->easy_cleanup, "curl_easy_cleanup");
    bind(l->easy_reset, "curl_easy_reset");
    bind(l->easy_strerror, "curl_easy_strerror");
    bind(l->multi_init, "curl_multi_init");
    bind(l->multi_setopt, "curl_multi_setopt");
    bind(l->multi_add_handle, "curl_multi_add_handle");
    bind(l->multi_remove_handle, "curl_multi_remove_handle");
    bind(l->multi_perform, "curl_multi_perform");
    bind(l->multi_poll, "curl_multi_poll");
    bind(l->multi_info_read, "curl_multi_info_read");
    bind(l->multi_cleanup, "curl_multi_cleanup");
    bind(l->multi_strerror, "curl_multi_strerror");
    bind(l->slist_append, "curl_slist_append");
    bind(l->slist_free_all, "curl_slist_free_all");
    bind(l->getdate, "curl_getdate");
    if (!bind.complete) {
      delete l;
      throw zarn::base::IllegalState("the HTTP library lacks an entry point this program needs");
    }
    // Threads of the pools may still be ending when the process exits; the TLS library's
    // clean-up at exit would free the state those threads free as they end, so it is left to
    // the system (this must come before the library sets the TLS library up).
    using InitCrypto = int (*)(std::uint64_t, const void*);
    if (auto init = reinterpret_cast<InitCrypto>(::dlsym(handle, "OPENSSL_init_crypto")))
      init(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Process-wide set-up, before any other thread can reach the library.
    if (l->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      delete l;
      throw zarn::base::IllegalState("the HTTP library could not be initialised");
    }
    l->tls = bindTls(handle);
    loaded = l;  // the library stays loaded for the life of the process
    ready.store(l, std::memory_order_release);
  }
  return *loaded;
}

}  // namespace quarry::cache::detail
