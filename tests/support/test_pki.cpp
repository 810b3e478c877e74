#include "support/test_pki.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace wardline::test {
namespace {

void openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    RunResult r = run(args, {.cwd = dir});
    if (r.status != 0) {
        throw std::runtime_error("openssl " + args[1] + " failed: " + r.err);
    }
}

void makeAuthority(const std::filesystem::path& dir, const std::string& name,
                   const std::string& commonName) {
    openssl(dir, {"req",
                  "-x509",
                  "-new",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  name + ".key",
                  "-out",
                  name + ".crt",
                  "-subj",
                  "/CN=" + commonName,
                  "-days",
                  "2",
                  "-addext",
                  "basicConstraints=critical,CA:TRUE",
                  "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
}

}  // namespace

TestPki::TestPki() {
    const auto& dir = dir_.path();
    makeAuthority(dir, "ca", "wardline test authority");
    makeAuthority(dir, "other-ca", "wardline stranger authority");
    dir_.write("server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    openssl(dir,
            {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                  "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"});
}

}  // namespace wardline::test
