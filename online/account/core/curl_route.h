#pragma once
// How every libcurl handle of the online side reaches the service: TLS
// verification on, the CA file and connect-to entries of the HTTP settings,
// no proxy while connect-to entries are set. Internal to the HTTP code.
#include <curl/curl.h>

#include "online/account/core/http.h"

namespace orvanta::online {

// Sets the options on the handle; the connect-to list it makes goes to
// `*connect_to`, which the caller frees after the transfer.
inline void apply_service_route(CURL* e, const HttpSettings& settings, curl_slist** connect_to) {
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (!settings.connect_to.empty()) {
    for (const auto& c : settings.connect_to) *connect_to = curl_slist_append(*connect_to, c.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, *connect_to);
    // A double on this machine is never reached through a proxy.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
}

}  // namespace orvanta::online
