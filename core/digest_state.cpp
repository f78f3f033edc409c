#include "core/digest_state.h"

#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/hex.h"

namespace dorvex {

namespace {

// Fetched once per process: an implicit fetch per file would cost a lookup.
const EVP_MD* evp_md(HashAlgo algo) {
    static const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    const EVP_MD* md = algo == HashAlgo::MD5 ? md5 : sha512;
    if (md == nullptr)
        throw Error("OpenSSL has no digest " +
                    std::string(algo == HashAlgo::MD5 ? "MD5" : "SHA512"));
    return md;
}

// The BLAKE3 library detects the processor's features on first use and keeps
// them in a plain global, so two workers hashing their first files at once
// would race on it. A thread-safe static does the first use once.
void blake3_detect_features_once() {
    static const bool detected = [] {
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        unsigned char out[BLAKE3_OUT_LEN];
        blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
        return true;
    }();
    (void)detected;
}

}  // namespace

DigestState::DigestState() : _ctx(EVP_MD_CTX_new()) {
    if (_ctx == nullptr) throw Error("OpenSSL: cannot allocate a digest context");
}

DigestState::DigestState(HashAlgo algo) : DigestState() {
    init(algo);
}

DigestState::~DigestState() {
    EVP_MD_CTX_free(_ctx);
}

void DigestState::init(HashAlgo algo) {
    _algo = algo;
    if (algo == HashAlgo::BLAKE3) {
        blake3_detect_features_once();
        blake3_hasher_init(&_blake3);
    } else if (EVP_DigestInit_ex(_ctx, evp_md(algo), nullptr) != 1) {
        throw Error("OpenSSL: digest initialisation failed");
    }
}

void DigestState::update(const unsigned char* data, std::size_t n) {
    if (_algo == HashAlgo::BLAKE3) {
        blake3_hasher_update(&_blake3, data, n);
    } else if (EVP_DigestUpdate(_ctx, data, n) != 1) {
        throw Error("OpenSSL: digest update failed");
    }
}

void DigestState::update(std::string_view text) {
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void DigestState::finish(unsigned char* out) {
    if (_algo == HashAlgo::BLAKE3) {
        blake3_hasher_finalize(&_blake3, out, BLAKE3_OUT_LEN);
        return;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(_ctx, md, &n) != 1 || n != digest_size(_algo))
        throw Error("OpenSSL: digest finalisation failed");
    std::memcpy(out, md, n);
}

std::string DigestState::hex() {
    unsigned char out[MAX_DIGEST_SIZE];
    finish(out);
    return to_hex(out, digest_size(_algo));
}

}  // namespace dorvex
