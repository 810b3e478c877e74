#pragma once

#include <string>

#include "common/error.hpp"

namespace wardline::devserver {

struct TlsFiles {
    std::string caFile;    // the authority a client trusts (PEM)
    std::string certFile;  // the server's certificate (PEM)
    std::string keyFile;   // the server's private key (PEM, owner-only)
};

// Makes a fresh authority and a server certificate signed by it for localhost, 127.0.0.1,
// ::1 and `host`, and writes them to `dir` (made if missing) as ca.pem, cert.pem and
// key.pem. The authority's own key stays in memory and is gone when the process ends.
Result<TlsFiles> writeSelfSigned(const std::string& dir, const std::string& host);

}  // namespace wardline::devserver
