#include "tls.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "common/system_error.hpp"

namespace wardline::devserver {

namespace {

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCert {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using Bio = std::unique_ptr<BIO, FreeBio>;

std::string opensslError(const std::string& what) {
    unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    return what + ": " + text;
}

bool isIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) {
        return false;
    }
    bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (itself when no issuer).
Result<Cert> makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                      EVP_PKEY* issuerKey,
                      const std::vector<std::pair<int, std::string>>& extensions) {
    Cert cert(X509_new());
    if (!cert) {
        return makeError(opensslError("cannot make a certificate"));
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return makeError(opensslError("cannot make a serial number"));
    }
    serial[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    ok = ok && X509_set_version(cert.get(), 2) &&
         X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
         X509_set_pubkey(cert.get(), key) &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("wardline-devserver"),
                                    -1, -1, 0) &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                    -1, 0) &&
         X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    for (const auto& [nid, value] : extensions) {
        ok = ok && addExtension(cert.get(), signer, nid, value);
    }
    ok = ok && X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0;
    if (!ok) {
        return makeError(opensslError("cannot make the certificate for " + commonName));
    }
    return cert;
}

// Writes `pem` to `path` with `mode`, replacing what was there.
Result<> writePem(const std::string& path, const std::string& pem, mode_t mode) {
    std::string temp = path + ".new";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return makeError("cannot write " + temp + ": " + systemErrorText(errno));
    }
    std::size_t done = 0;
    while (done < pem.size()) {
        ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return makeError("cannot write " + temp + ": " + systemErrorText(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return makeError("cannot write " + path + ": " + systemErrorText(err));
    }
    return {};
}

template <class Writer>
Result<std::string> toPem(Writer writer) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !writer(bio.get())) {
        return makeError(opensslError("cannot encode PEM"));
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Result<TlsFiles> writeSelfSigned(const std::string& dir, const std::string& host) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return makeError("cannot make " + dir + ": " + ec.message());
    }

    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        return makeError(opensslError("cannot make a key"));
    }
    auto ca = makeCert(caKey.get(), "wardline-devserver authority", nullptr, caKey.get(),
                       {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"}});
    if (!ca) {
        return std::unexpected(ca.error());
    }

    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (host != "localhost" && host != "127.0.0.1" && host != "::1" && host != "0.0.0.0" &&
        host != "::" && host.find_first_of(", \t") == std::string::npos) {
        names += (isIpAddress(host) ? ",IP:" : ",DNS:") + host;
    }
    auto server = makeCert(serverKey.get(), host, ca->get(), caKey.get(),
                           {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_key_identifier, "hash"},
                            {NID_authority_key_identifier, "keyid:always"},
                            {NID_subject_alt_name, names}});
    if (!server) {
        return std::unexpected(server.error());
    }

    auto caPem = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca->get()) == 1; });
    auto certPem = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, server->get()) == 1; });
    auto keyPem = toPem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr) == 1;
    });
    for (const auto* pem : {&caPem, &certPem, &keyPem}) {
        if (!*pem) {
            return std::unexpected(pem->error());
        }
    }

    TlsFiles files{dir + "/ca.pem", dir + "/cert.pem", dir + "/key.pem"};
    for (const auto& [path, pem, mode] : {std::tuple{files.caFile, *caPem, mode_t{0644}},
                                          std::tuple{files.certFile, *certPem, mode_t{0644}},
                                          std::tuple{files.keyFile, *keyPem, mode_t{0600}}}) {
        if (auto written = writePem(path, pem, mode); !written) {
            return std::unexpected(written.error());
        }
    }
    return files;
}

}  // namespace wardline::devserver
