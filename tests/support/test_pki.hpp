#pragma once

#include <filesystem>

#include "support/process.hpp"

namespace wardline::test {

// A certificate authority with one server certificate for 127.0.0.1 and localhost, and a
// second authority that signed nothing; made with the openssl command in a fresh directory.
class TestPki {
  public:
    TestPki();
    std::filesystem::path caCert() const { return dir_.path() / "ca.crt"; }
    std::filesystem::path otherCaCert() const { return dir_.path() / "other-ca.crt"; }
    std::filesystem::path serverCert() const { return dir_.path() / "server.crt"; }
    std::filesystem::path serverKey() const { return dir_.path() / "server.key"; }

  private:
    TempDir dir_;
};

}  // namespace wardline::test
