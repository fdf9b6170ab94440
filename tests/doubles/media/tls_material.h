#pragma once
// A CA made at start and a server certificate it issued, as PEM texts.
#include <string>
#include <vector>

namespace orvanta::test {

struct TlsMaterial {
  std::string ca_pem;
  std::string cert_pem;  // the server certificate, then the CA
  std::string key_pem;
};

// Names are host names or IPv4 addresses ("127.0.0.1"). Empty on failure.
TlsMaterial make_tls_material(const std::vector<std::string>& names);

}  // namespace orvanta::test
