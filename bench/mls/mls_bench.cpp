// The stand-in MLS library's operations, each beside a companion that runs only the primitive work
// the scheme strictly needs for it (signatures, X25519 agreements, AES-256-GCM passes, HKDF, HMAC), on
// prepared OpenSSL objects: that companion is the limit the operation can approach.
//
// BM_<Op>/members:N is the group scheme alone (group.h: no files); BM_Store_<Op>/members:N is the
// same operation through the client store, which writes what it changed to disk before the result
// is used. BM_<Op>_Primitives/members:N is the companion. Every group-scheme benchmark also
// runs its companion in the same iterations, so the ratio is taken under the same machine load:
// counter x_primitives = operation time / primitives time, primitives_us = companion time.
// BM_Unit_* time single primitives (and one durable write), bare and through the library's own.

#include "crypto.h"
#include "failure.h"
#include "group.h"
#include "key_package.h"
#include "store.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace zeltavo::native;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<int> kGroupSizes = {2, 10, 100, 500};
constexpr size_t kMessageSize = 200;

// Device ids as the app has them (36 characters), so encoded members have their real size.
std::string deviceId(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-7a1e-4c0d-9b3f-%012x", unsigned(n), unsigned(n));
    return buf;
}

Bytes groupIdOf(int size) {
    Bytes id(16, 0x5a);
    id[0] = uint8_t(size);
    id[1] = uint8_t(size >> 8);
    return id;
}

Self member(int n) {
    return {deviceId(n), crypto::ed25519Generate()};
}

Bytes keyPackageOf(int n) {
    return buildKeyPackage(deviceId(n), crypto::ed25519Generate(), crypto::x25519Generate().publicKey);
}

const Bytes& messageText() {
    static const Bytes text(kMessageSize, uint8_t('m'));
    return text;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

[[noreturn]] void opensslFailed(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failure in the bare primitives: ") + what);
}

void check(int ok, const char* what) {
    if (ok != 1)
        opensslFailed(what);
}

// ---------------------------------------------------------------------------------------------
// The bare primitives: algorithms fetched once, long-term keys imported once, contexts reused
// where OpenSSL allows it. Inputs are scratch bytes of the sizes the operations use.

class Bare {
public:
    Bare() {
        _gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        _sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        _hkdfAlgorithm = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        _hmacAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        _sealCtx = EVP_CIPHER_CTX_new();
        _openCtx = EVP_CIPHER_CTX_new();
        if (!_gcm || !_sha256 || !_hkdfAlgorithm || !_hmacAlgorithm || !_sealCtx || !_openCtx)
            opensslFailed("setup");
        _hmac = EVP_MAC_CTX_new(_hmacAlgorithm);
        OSSL_PARAM digest[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
            OSSL_PARAM_construct_end()};
        if (!_hmac || EVP_MAC_CTX_set_params(_hmac, digest) != 1)
            opensslFailed("hmac setup");
        check(EVP_EncryptInit_ex2(_sealCtx, _gcm, nullptr, nullptr, nullptr), "seal setup");
        check(EVP_DecryptInit_ex2(_openCtx, _gcm, nullptr, nullptr, nullptr), "open setup");
        _hkdf = hkdfContext();
        _hkdfSalted = hkdfContext();
        _keygen = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
        if (!_keygen)
            opensslFailed("keygen setup");
        check(EVP_PKEY_keygen_init(_keygen), "keygen init");

        const crypto::KeyPair signing = crypto::ed25519Generate();
        _signer = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, signing.secret.data(), 32);
        _verifier = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, signing.publicKey.data(), 32);
        const crypto::KeyPair encryption = crypto::x25519Generate();
        _static = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, encryption.secret.data(), 32);
        _peer = crypto::x25519Generate().publicKey;
        if (!_signer || !_verifier || !_static)
            opensslFailed("keys");
        _key = crypto::random(32);
        _nonce = crypto::random(12);
    }
    ~Bare() {
        EVP_PKEY_free(_signer);
        EVP_PKEY_free(_verifier);
        EVP_PKEY_free(_static);
        EVP_PKEY_CTX_free(_keygen);
        EVP_KDF_CTX_free(_hkdf);
        EVP_KDF_CTX_free(_hkdfSalted);
        EVP_MAC_CTX_free(_hmac);
        EVP_MAC_free(_hmacAlgorithm);
        EVP_CIPHER_CTX_free(_sealCtx);
        EVP_CIPHER_CTX_free(_openCtx);
        EVP_KDF_free(_hkdfAlgorithm);
        EVP_MD_free(_sha256);
        EVP_CIPHER_free(_gcm);
    }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    void random(size_t n) { check(RAND_bytes(out(n), int(n)), "random"); }

    void sha256(size_t n) {
        unsigned int len = 0;
        check(EVP_Digest(in(n), n, out(32), &len, _sha256, nullptr), "sha256");
    }

    // HKDF-SHA256 to 32 bytes from a 32-byte secret, with or without a 32-byte salt.
    void hkdf(size_t infoSize, bool salted) {
        OSSL_PARAM params[4];
        OSSL_PARAM* p = params;
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, _key.data(), _key.size());
        if (salted)
            *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, _key.data(), _key.size());
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, in(infoSize), infoSize);
        *p = OSSL_PARAM_construct_end();
        check(EVP_KDF_derive(salted ? _hkdfSalted : _hkdf, out(32), 32, params), "hkdf");
    }

    // HMAC-SHA256 under a 32-byte key.
    void hmac(size_t n) {
        size_t len = 0;
        check(EVP_MAC_init(_hmac, _key.data(), _key.size(), nullptr), "hmac init");
        check(EVP_MAC_update(_hmac, in(n), n), "hmac");
        check(EVP_MAC_final(_hmac, out(32), &len, 32), "hmac final");
    }

    void seal(size_t n, size_t aadSize) {
        int len = 0;
        check(EVP_EncryptInit_ex2(_sealCtx, nullptr, _key.data(), _nonce.data(), nullptr), "seal init");
        if (aadSize)
            check(EVP_EncryptUpdate(_sealCtx, nullptr, &len, in(aadSize), int(aadSize)), "seal aad");
        uint8_t* dst = out(n + 16);
        check(EVP_EncryptUpdate(_sealCtx, dst, &len, in(n), int(n)), "seal");
        int tail = 0;
        check(EVP_EncryptFinal_ex(_sealCtx, dst + len, &tail), "seal final");
        check(EVP_CIPHER_CTX_ctrl(_sealCtx, EVP_CTRL_GCM_GET_TAG, 16, dst + len + tail), "seal tag");
    }

    void open(size_t n, size_t aadSize) {
        const Bytes& sealed = sealedSample(n, aadSize);
        int len = 0;
        check(EVP_DecryptInit_ex2(_openCtx, nullptr, _key.data(), _nonce.data(), nullptr), "open init");
        if (aadSize)
            check(EVP_DecryptUpdate(_openCtx, nullptr, &len, in(aadSize), int(aadSize)), "open aad");
        uint8_t* dst = out(n);
        check(EVP_DecryptUpdate(_openCtx, dst, &len, sealed.data(), int(n)), "open");
        check(
            EVP_CIPHER_CTX_ctrl(_openCtx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + n)),
            "open tag");
        int tail = 0;
        check(EVP_DecryptFinal_ex(_openCtx, dst + len, &tail), "open final");
    }

    void sign(size_t n) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t len = 64;
        const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, _signer) == 1 &&
                        EVP_DigestSign(ctx, out(64), &len, in(n), n) == 1;
        EVP_MD_CTX_free(ctx);
        if (!ok)
            opensslFailed("sign");
    }

    // The signer's public key comes from a member list, so it is imported from its bytes.
    void verify(size_t n) {
        const Bytes& signature = signatureSample(n);
        EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicBytes(), 32);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                        EVP_DigestVerify(ctx, signature.data(), signature.size(), in(n), n) == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        if (!ok)
            opensslFailed("verify");
    }

    // A fresh X25519 key pair, its public half read out for the wire. The caller frees it.
    EVP_PKEY* keygen() {
        EVP_PKEY* key = nullptr;
        check(EVP_PKEY_keygen(_keygen, &key), "keygen");
        size_t len = 32;
        check(EVP_PKEY_get_raw_public_key(key, out(32), &len), "keygen public");
        return key;
    }

    // One agreement of `mine` with a peer public key given as bytes (a member's key or an
    // ephemeral key from the wire).
    void agree(EVP_PKEY* mine) {
        EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, _peer.data(), 32);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr);
        size_t len = 32;
        const bool ok = peer && ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                        EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, out(32), &len) == 1;
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        if (!ok)
            opensslFailed("agree");
    }

    EVP_PKEY* staticKey() const { return _static; }

private:
    EVP_KDF_CTX* hkdfContext() {
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(_hkdfAlgorithm);
        if (!ctx)
            opensslFailed("hkdf setup");
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
            OSSL_PARAM_construct_end()};
        check(EVP_KDF_CTX_set_params(ctx, params), "hkdf digest");
        return ctx;
    }

    uint8_t* in(size_t n) {
        if (_in.size() < n)
            _in.resize(n, 0x42);
        return _in.data();
    }
    uint8_t* out(size_t n) {
        if (_out.size() < n)
            _out.resize(n);
        return _out.data();
    }
    const uint8_t* publicBytes() {
        if (_verifierBytes.empty()) {
            _verifierBytes.resize(32);
            size_t len = 32;
            check(EVP_PKEY_get_raw_public_key(_verifier, _verifierBytes.data(), &len), "public");
        }
        return _verifierBytes.data();
    }

    // Real ciphertexts and signatures of the scratch input, made on first use (the benchmarks
    // run their companion once before timing).
    const Bytes& sealedSample(size_t n, size_t aadSize) {
        Bytes& s = _sealed[{n, aadSize}];
        if (s.empty()) {
            seal(n, aadSize);
            s.assign(_out.begin(), _out.begin() + std::ptrdiff_t(n + 16));
        }
        return s;
    }
    const Bytes& signatureSample(size_t n) {
        Bytes& s = _signatures[n];
        if (s.empty()) {
            sign(n);
            s.assign(_out.begin(), _out.begin() + 64);
        }
        return s;
    }

    EVP_CIPHER* _gcm = nullptr;
    EVP_MD* _sha256 = nullptr;
    EVP_KDF* _hkdfAlgorithm = nullptr;
    EVP_MAC* _hmacAlgorithm = nullptr;
    EVP_MAC_CTX* _hmac = nullptr;
    EVP_CIPHER_CTX* _sealCtx = nullptr;
    EVP_CIPHER_CTX* _openCtx = nullptr;
    EVP_KDF_CTX* _hkdf = nullptr;
    EVP_KDF_CTX* _hkdfSalted = nullptr;
    EVP_PKEY_CTX* _keygen = nullptr;
    EVP_PKEY* _signer = nullptr;
    EVP_PKEY* _verifier = nullptr;
    EVP_PKEY* _static = nullptr;
    Bytes _verifierBytes;
    Bytes _peer;
    Bytes _key;
    Bytes _nonce;
    Bytes _in;
    Bytes _out;
    std::map<std::pair<size_t, size_t>, Bytes> _sealed;
    std::map<size_t, Bytes> _signatures;
};

Bare& bare() {
    static Bare b;
    return b;
}

// ---------------------------------------------------------------------------------------------
// What each operation must do, in primitives. Sizes of the small fields follow the wire layout
// (length-prefixed fields, 16-byte group id, 36-character device ids); the big ones (commit body,
// welcome) are taken from the library's real output for the group size.

constexpr size_t kLabel = 24;                    // a domain-separation label
constexpr size_t kHeader = 4 + 4 + (4 + 16) + 8; // version, type, group id, epoch
constexpr size_t kSenderData = (4 + 36) + 8;     // sender, counter
constexpr size_t kContentAad = kHeader + (4 + 12) + (4 + kSenderData + 16);
constexpr size_t kSecretContext = (4 + 16) + 8 + (4 + 36) + (4 + 32) + (4 + 32); // sealed commit secret
constexpr size_t kWelcomeContext = 4 + (4 + 32) + (4 + 32) + (4 + 32);
constexpr size_t kWelcomeOuter = 4 + (4 + 32) + (4 + 32) + (4 + 12) + 4 + 16; // around the plaintext
constexpr size_t kConfirmationTag = 4 + 32;

// What an operation's companion needs to know of the group.
struct Shape {
    size_t commitBody = 0;       // body of the commit that adds one member
    size_t welcomePlaintext = 0; // the welcome's sealed state and signature
    size_t keyPackage = 0;
};

// An application or commit message around a body: the sender data sealed, the content signed and
// sealed. A commit's content also carries its confirmation tag: an HMAC under a key derived from
// the new epoch secret, over header, sender data and signature.
void framePrimitives(Bare& p, size_t body, bool commit) {
    p.hkdf(kLabel + kHeader, false);
    p.random(12);
    p.seal(kSenderData, kHeader);
    p.sign(kLabel + kHeader + kSenderData + 4 + body);
    if (commit) {
        p.hkdf(kLabel, false);
        p.hmac(kHeader + kSenderData + 64);
    }
    p.hkdf(kLabel + kHeader + kSenderData, false);
    p.random(12);
    p.seal((4 + body) + (4 + 64) + (commit ? kConfirmationTag : 0), kContentAad);
}

void unframePrimitives(Bare& p, size_t body, bool commit) {
    p.hkdf(kLabel + kHeader, false);
    p.open(kSenderData, kHeader);
    p.hkdf(kLabel + kHeader + kSenderData, false);
    p.open((4 + body) + (4 + 64) + (commit ? kConfirmationTag : 0), kContentAad);
    p.verify(kLabel + kHeader + kSenderData + 4 + body);
}

void keyPackagePrimitives(Bare& p, const Shape& s) {
    EVP_PKEY* init = p.keygen();
    EVP_PKEY_free(init);
    p.sign(kLabel + s.keyPackage - (4 + 64));
}

// Committer of an add to a group of `members`: a fresh commit secret sealed to the members but
// itself (one ephemeral key pair for the commit, one agreement, HKDF and seal per recipient), the
// next epoch secret, the framed commit with its confirmation tag, and the welcome (signed, sealed
// to the joiner's init key, naming the key package by its hash).
void addPrimitives(Bare& p, int members, const Shape& s) {
    p.random(32);
    EVP_PKEY* ephemeral = p.keygen();
    for (int i = 1; i < members; ++i) {
        p.agree(ephemeral);
        p.hkdf(kLabel + kSecretContext, false);
        p.random(12);
        p.seal(32, kSecretContext);
    }
    EVP_PKEY_free(ephemeral);
    p.hkdf(kLabel + 28, true);
    framePrimitives(p, s.commitBody, true);
    p.sha256(s.keyPackage);
    p.sign(kLabel + 36 + s.welcomePlaintext - (4 + 64));
    ephemeral = p.keygen();
    p.agree(ephemeral);
    EVP_PKEY_free(ephemeral);
    p.hkdf(kLabel + kWelcomeContext, false);
    p.random(12);
    p.seal(s.welcomePlaintext, kWelcomeContext);
}

// A member receiving that commit: open and verify it, check the joiner's key package signature,
// open its own sealed secret with one agreement of its static key, derive the next epoch secret
// and check the confirmation tag under it.
void processPrimitives(Bare& p, const Shape& s) {
    unframePrimitives(p, s.commitBody, true);
    p.verify(kLabel + s.keyPackage - (4 + 64));
    p.agree(p.staticKey());
    p.hkdf(kLabel + kSecretContext, false);
    p.open(32, kSecretContext);
    p.hkdf(kLabel + 28, true);
    p.hkdf(kLabel, false);
    p.hmac(kHeader + kSenderData + 64);
}

void encryptPrimitives(Bare& p) {
    framePrimitives(p, kMessageSize, false);
}

void decryptPrimitives(Bare& p) {
    unframePrimitives(p, kMessageSize, false);
}

// ---------------------------------------------------------------------------------------------
// The group scheme's fixture: one group grown by real commits, Alice committing, Bob following,
// with snapshots of both views at each measured size. It grows only as far as the benchmarks
// that run ask (a filtered run for small groups starts at once).

struct Snapshot {
    GroupState committer; // Alice's view
    GroupState receiver;  // Bob's view
    Bytes commit;         // Alice's commit adding the newcomer, made at this epoch
    Bytes application;    // a message of Alice's at this epoch
    Shape shape;
};

class Scheme {
public:
    Self alice = member(1);
    Self bob = member(2);
    KeyPackage newcomer = parseKeyPackage(keyPackageOf(0xffff));

    Scheme() {
        _atAlice = createGroup(_groupId, alice);
        const crypto::KeyPair bobInit = crypto::x25519Generate();
        const AddResult bobAdded = addMember(
            _atAlice, alice, parseKeyPackage(buildKeyPackage(bob.identity, bob.signing, bobInit.publicKey)));
        mergePending(_atAlice);
        _atBob = joinFromWelcome(bobAdded.welcome, bob, bobInit);
        snapshot();
    }

    const Snapshot& at(int size) {
        if (const auto it = _bySize.find(size); it != _bySize.end())
            return it->second;
        const auto started = Clock::now();
        while (_size < size) {
            const AddResult added = addMember(_atAlice, alice, parseKeyPackage(keyPackageOf(_size + 1)));
            mergePending(_atAlice);
            processIncoming(_atBob, bob, _groupId, added.commit);
            ++_size;
            snapshot();
        }
        std::fprintf(stderr, "group scheme grown to %d members: %.1f s\n", size,
                     seconds(Clock::now() - started));
        return _bySize.at(size);
    }

private:
    void snapshot() {
        if (std::find(kGroupSizes.begin(), kGroupSizes.end(), _size) == kGroupSizes.end())
            return;
        Snapshot& s = _bySize[_size];
        s.committer = _atAlice;
        s.receiver = _atBob;
        GroupState work = _atAlice;
        s.application = encryptApplication(work, alice, messageText());
        const AddResult added = addMember(work, alice, newcomer);
        s.commit = added.commit;
        const size_t frameOverhead = s.application.size() - kMessageSize;
        s.shape.commitBody = added.commit.size() - frameOverhead - kConfirmationTag;
        s.shape.welcomePlaintext = added.welcome.size() - kWelcomeOuter;
        s.shape.keyPackage = newcomer.encoded.size();
    }

    const Bytes _groupId = groupIdOf(1);
    GroupState _atAlice;
    GroupState _atBob;
    int _size = 2;
    std::map<int, Snapshot> _bySize;
};

Scheme& scheme() {
    static Scheme s;
    return s;
}

// ---------------------------------------------------------------------------------------------
// The store's fixture: Alice's and Bob's client stores in a temporary directory, with one group of
// each measured size grown by real commits through the stores.

// One group per measured size, each built when first asked for.
class Stores {
public:
    std::shared_ptr<Store> alice;
    std::shared_ptr<Store> bob;
    const std::string newcomerId = deviceId(0xffff);
    const Bytes newcomer = keyPackageOf(0xffff);

    Stores() {
        std::string dir = (std::filesystem::temp_directory_path() / "zeltavo-mls-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data()))
            throw std::runtime_error("no temporary directory");
        _root = dir;
        alice = Store::open((_root / "alice").string(), deviceId(1), std::nullopt);
        bob = Store::open((_root / "bob").string(), deviceId(2), std::nullopt);
    }
    ~Stores() {
        alice.reset();
        bob.reset();
        std::error_code ec;
        std::filesystem::remove_all(_root, ec);
    }

    // The group of `size` members (its id is groupIdOf(size)) and its companion's shape.
    const Shape& group(int size) {
        if (const auto it = _shapes.find(size); it != _shapes.end())
            return it->second;
        const auto started = Clock::now();
        std::lock_guard aliceLock(alice->mutex());
        std::lock_guard bobLock(bob->mutex());
        const Bytes groupId = groupIdOf(size);
        alice->createGroup(groupId);
        const AddResult bobAdded = alice->addMember(groupId, bob->createKeyPackage());
        alice->mergePending(groupId);
        bob->joinGroup(bobAdded.welcome);
        for (int n = 3; n <= size; ++n) {
            const AddResult added = alice->addMember(groupId, keyPackageOf(n));
            alice->mergePending(groupId);
            bob->processIncoming(groupId, added.commit);
        }
        const Bytes application = alice->encrypt(groupId, messageText());
        bob->processIncoming(groupId, application);
        const AddResult added = alice->addMember(groupId, newcomer);
        alice->clearPending(groupId);
        Shape& shape = _shapes[size];
        shape.commitBody = added.commit.size() - (application.size() - kMessageSize) - kConfirmationTag;
        shape.welcomePlaintext = added.welcome.size() - kWelcomeOuter;
        shape.keyPackage = newcomer.size();
        std::fprintf(stderr, "store group of %d members: %.1f s\n", size, seconds(Clock::now() - started));
        return shape;
    }

private:
    std::filesystem::path _root;
    std::map<int, Shape> _shapes;
};

Stores& stores() {
    static Stores s;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Runners.

// Kept out of line so that a profiler can select an operation alone by name, as in
// valgrind --tool=callgrind --toggle-collect='*outOfLine<*BM_ProcessCommit*lambda()#2*'
template <typename F> [[gnu::noinline]] void outOfLine(F& f) {
    f();
}

// Times `op` after an untimed `setup`, then the companion `primitives` in the same iteration.
template <typename Setup, typename Op, typename Primitives>
void againstPrimitives(benchmark::State& state, Setup&& setup, Op&& op, Primitives&& primitives) {
    try {
        primitives(); // prepares the companion's samples
        double opTotal = 0;
        double primitivesTotal = 0;
        for (auto _ : state) {
            setup();
            const auto t0 = Clock::now();
            outOfLine(op);
            const auto t1 = Clock::now();
            outOfLine(primitives);
            const auto t2 = Clock::now();
            state.SetIterationTime(seconds(t1 - t0));
            opTotal += seconds(t1 - t0);
            primitivesTotal += seconds(t2 - t1);
        }
        state.counters["primitives_us"] =
            benchmark::Counter(primitivesTotal * 1e6, benchmark::Counter::kAvgIterations);
        state.counters["x_primitives"] = primitivesTotal > 0 ? opTotal / primitivesTotal : 0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

template <typename Primitives> void primitivesAlone(benchmark::State& state, Primitives&& primitives) {
    try {
        primitives();
        for (auto _ : state)
            primitives();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

int membersArg(const benchmark::State& state) {
    return int(state.range(0));
}

void noSetup() {}

// ---------------------------------------------------------------------------------------------
// The group scheme.

void BM_KeyPackage(benchmark::State& state) {
    Scheme& f = scheme();
    const Shape& shape = f.at(kGroupSizes.front()).shape;
    againstPrimitives(
        state, noSetup,
        [&] {
            const crypto::KeyPair init = crypto::x25519Generate();
            benchmark::DoNotOptimize(buildKeyPackage(f.bob.identity, f.bob.signing, init.publicKey));
        },
        [&] { keyPackagePrimitives(bare(), shape); });
}

void BM_KeyPackage_Primitives(benchmark::State& state) {
    const Shape& shape = scheme().at(kGroupSizes.front()).shape;
    primitivesAlone(state, [&] { keyPackagePrimitives(bare(), shape); });
}

void BM_AddMember(benchmark::State& state) {
    Scheme& f = scheme();
    const Snapshot& s = f.at(membersArg(state));
    GroupState work = s.committer;
    againstPrimitives(
        state, [&] { clearPending(work); },
        [&] { benchmark::DoNotOptimize(addMember(work, f.alice, f.newcomer)); },
        [&] { addPrimitives(bare(), membersArg(state), s.shape); });
}

void BM_AddMember_Primitives(benchmark::State& state) {
    const Snapshot& s = scheme().at(membersArg(state));
    primitivesAlone(state, [&] { addPrimitives(bare(), membersArg(state), s.shape); });
}

void BM_ProcessCommit(benchmark::State& state) {
    Scheme& f = scheme();
    const Snapshot& s = f.at(membersArg(state));
    GroupState work;
    againstPrimitives(
        state, [&] { work = s.receiver; },
        [&] { benchmark::DoNotOptimize(processIncoming(work, f.bob, work.groupId, s.commit)); },
        [&] { processPrimitives(bare(), s.shape); });
}

void BM_ProcessCommit_Primitives(benchmark::State& state) {
    const Snapshot& s = scheme().at(membersArg(state));
    primitivesAlone(state, [&] { processPrimitives(bare(), s.shape); });
}

void BM_Encrypt(benchmark::State& state) {
    Scheme& f = scheme();
    GroupState work = f.at(membersArg(state)).committer;
    againstPrimitives(
        state, noSetup, [&] { benchmark::DoNotOptimize(encryptApplication(work, f.alice, messageText())); },
        [&] { encryptPrimitives(bare()); });
}

void BM_Encrypt_Primitives(benchmark::State& state) {
    primitivesAlone(state, [&] { encryptPrimitives(bare()); });
}

void BM_Decrypt(benchmark::State& state) {
    Scheme& f = scheme();
    const Snapshot& s = f.at(membersArg(state));
    GroupState work = s.receiver;
    againstPrimitives(
        state, [&] { work.current.received[f.alice.identity] = ReplayWindow{}; }, // the same message again
        [&] { benchmark::DoNotOptimize(processIncoming(work, f.bob, work.groupId, s.application)); },
        [&] { decryptPrimitives(bare()); });
}

void BM_Decrypt_Primitives(benchmark::State& state) {
    primitivesAlone(state, [&] { decryptPrimitives(bare()); });
}

// ---------------------------------------------------------------------------------------------
// Through the client store: a message writes the group's counters, a commit, merge or join the whole
// state, each in place into one of its two slot files with one data sync, before the result is
// used. These run no companion
// in their iterations: after a wait on the disk the companion would start cold and read slow.
// Compare with BM_*_Primitives (the store's key package and add have their own, which add the
// hash the store keeps and the key package's signature check).

// Times `op` after an untimed `setup`.
template <typename Setup, typename Op> void timed(benchmark::State& state, Setup&& setup, Op&& op) {
    try {
        for (auto _ : state) {
            setup();
            const auto t0 = Clock::now();
            outOfLine(op);
            state.SetIterationTime(seconds(Clock::now() - t0));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void storeKeyPackagePrimitives(Bare& p, const Shape& s) {
    keyPackagePrimitives(p, s);
    p.sha256(s.keyPackage);
}

void storeAddPrimitives(Bare& p, int members, const Shape& s) {
    p.verify(kLabel + s.keyPackage - (4 + 64));
    addPrimitives(p, members, s);
}

void BM_Store_KeyPackage(benchmark::State& state) {
    Stores& f = stores();
    f.group(kGroupSizes.front());
    std::lock_guard lock(f.bob->mutex());
    timed(state, noSetup, [&] { benchmark::DoNotOptimize(f.bob->createKeyPackage()); });
}

void BM_Store_KeyPackage_Primitives(benchmark::State& state) {
    const Shape& shape = stores().group(kGroupSizes.front());
    primitivesAlone(state, [&] { storeKeyPackagePrimitives(bare(), shape); });
}

void BM_Store_AddMember(benchmark::State& state) {
    Stores& f = stores();
    const int members = membersArg(state);
    const Bytes groupId = groupIdOf(members);
    f.group(members);
    std::lock_guard lock(f.alice->mutex());
    timed(
        state, [&] { f.alice->clearPending(groupId); },
        [&] { benchmark::DoNotOptimize(f.alice->addMember(groupId, f.newcomer)); });
    f.alice->clearPending(groupId);
}

void BM_Store_AddMember_Primitives(benchmark::State& state) {
    const int members = membersArg(state);
    const Shape& shape = stores().group(members);
    primitivesAlone(state, [&] { storeAddPrimitives(bare(), members, shape); });
}

void BM_Store_ProcessCommit(benchmark::State& state) {
    Stores& f = stores();
    const int members = membersArg(state);
    const Bytes groupId = groupIdOf(members);
    f.group(members);
    std::lock_guard aliceLock(f.alice->mutex());
    std::lock_guard bobLock(f.bob->mutex());
    Bytes commit;
    bool added = false;
    const auto removeNewcomer = [&] {
        const RemoveResult removed = f.alice->removeMember(groupId, f.newcomerId);
        f.alice->mergePending(groupId);
        f.bob->processIncoming(groupId, removed.commit);
        added = false;
    };
    // Untimed: take the newcomer out again (Bob follows), then add it: Bob's commit to read.
    const auto setup = [&] {
        if (added)
            removeNewcomer();
        commit = f.alice->addMember(groupId, f.newcomer).commit;
        f.alice->mergePending(groupId);
        added = true;
    };
    timed(state, setup, [&] { benchmark::DoNotOptimize(f.bob->processIncoming(groupId, commit)); });
    if (added)
        removeNewcomer();
}

void BM_Store_Encrypt(benchmark::State& state) {
    Stores& f = stores();
    const Bytes groupId = groupIdOf(membersArg(state));
    f.group(membersArg(state));
    std::lock_guard lock(f.alice->mutex());
    timed(state, noSetup, [&] { benchmark::DoNotOptimize(f.alice->encrypt(groupId, messageText())); });
}

void BM_Store_Decrypt(benchmark::State& state) {
    Stores& f = stores();
    const Bytes groupId = groupIdOf(membersArg(state));
    f.group(membersArg(state));
    std::lock_guard aliceLock(f.alice->mutex());
    std::lock_guard bobLock(f.bob->mutex());
    Bytes message;
    timed(
        state, [&] { message = f.alice->encrypt(groupId, messageText()); },
        [&] { benchmark::DoNotOptimize(f.bob->processIncoming(groupId, message)); });
}

// What one durable save of a state costs on this disk: the library's replacing write (temporary
// file, sync, rename, directory sync; the client file) and its slot write (the group records)
// beside the least a durable overwrite needs (one write and one data sync). A 500-member group's
// state is about 340 KB.
class ScratchFile {
public:
    ScratchFile() {
        std::string dir = (std::filesystem::temp_directory_path() / "zeltavo-mls-io-XXXXXX").string();
        if (!::mkdtemp(dir.data()))
            throw std::runtime_error("no temporary directory");
        root = dir;
    }
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

void BM_Unit_DurableWrite_Bare(benchmark::State& state) {
    const ScratchFile scratch;
    const Bytes data(size_t(state.range(0)), 0x42);
    const int fd = ::open((scratch.root / "state").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (::pwrite(fd, data.data(), data.size(), 0) != ssize_t(data.size()) || ::fdatasync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::close(fd);
}

void BM_Unit_DurableWrite_Library(benchmark::State& state) {
    const ScratchFile scratch;
    const Bytes data(size_t(state.range(0)), 0x42);
    try {
        for (auto _ : state)
            writeFileAtomically(scratch.root / "state", data);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_Unit_DurableWrite_Slots(benchmark::State& state) {
    const ScratchFile scratch;
    const Bytes data(size_t(state.range(0)), 0x42);
    SlotPair slots(scratch.root / "state.0", scratch.root / "state.1");
    try {
        slots.write(data); // each file is created once, through a rename
        slots.write(data);
        for (auto _ : state)
            slots.write(data);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Single primitives, bare and through the library's wrappers (which take raw key bytes).

struct UnitKeys {
    crypto::KeyPair signing = crypto::ed25519Generate();
    crypto::KeyPair encryption = crypto::x25519Generate();
    Bytes peer = crypto::x25519Generate().publicKey;
    Bytes key = crypto::random(32);
    Bytes nonce = crypto::random(12);
    Bytes message = Bytes(kMessageSize + 100, 0x42);
    Bytes signature = crypto::ed25519Sign(signing, message);
};

UnitKeys& unitKeys() {
    static UnitKeys k;
    return k;
}

void BM_Unit_Ed25519Sign_Bare(benchmark::State& state) {
    primitivesAlone(state, [] { bare().sign(kMessageSize + 100); });
}
void BM_Unit_Ed25519Sign_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::ed25519Sign(k.signing, k.message));
}
void BM_Unit_Ed25519Verify_Bare(benchmark::State& state) {
    primitivesAlone(state, [] { bare().verify(kMessageSize + 100); });
}
void BM_Unit_Ed25519Verify_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::ed25519Verify(k.signing.publicKey, k.message, k.signature));
}
void BM_Unit_X25519Agree_Bare(benchmark::State& state) {
    primitivesAlone(state, [] { bare().agree(bare().staticKey()); });
}
// A stored secret with its public half, as a member opens its commit secret.
void BM_Unit_X25519Agree_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::x25519Shared(k.encryption.secret, k.encryption.publicKey, k.peer));
}
// An ephemeral key held open, as a committer seals to each member.
void BM_Unit_X25519AgreeHeld_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    const crypto::X25519Key held = crypto::X25519Key::generate();
    for (auto _ : state)
        benchmark::DoNotOptimize(held.shared(k.peer));
}
void BM_Unit_X25519Keygen_Bare(benchmark::State& state) {
    primitivesAlone(state, [] { EVP_PKEY_free(bare().keygen()); });
}
void BM_Unit_X25519Keygen_Library(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::X25519Key::generate());
}
void BM_Unit_Hkdf_Bare(benchmark::State& state) {
    primitivesAlone(state, [] { bare().hkdf(kLabel + kHeader, false); });
}
void BM_Unit_Hkdf_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    const Bytes info(kLabel + kHeader, 0x42);
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::hkdf(k.key, {}, info, 32));
}
void BM_Unit_HmacSha256_Bare(benchmark::State& state) {
    primitivesAlone(state, [] { bare().hmac(kHeader + kSenderData + 64); });
}
void BM_Unit_HmacSha256_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    const Bytes data(kHeader + kSenderData + 64, 0x42);
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::hmacSha256(k.key, data));
}
void BM_Unit_AesGcmSeal_Bare(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    primitivesAlone(state, [&] { bare().seal(n, kHeader); });
}
void BM_Unit_AesGcmSeal_Library(benchmark::State& state) {
    UnitKeys& k = unitKeys();
    const Bytes plaintext(size_t(state.range(0)), 0x42);
    const Bytes aad(kHeader, 0x42);
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::aesGcmSeal(k.key, k.nonce, aad, plaintext));
}

void groupSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("members");
    for (const int n : kGroupSizes)
        b->Arg(n);
}

} // namespace

BENCHMARK(BM_KeyPackage)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyPackage_Primitives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddMember)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddMember_Primitives)->Apply(groupSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessCommit)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessCommit_Primitives)->Apply(groupSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encrypt)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encrypt_Primitives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decrypt)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decrypt_Primitives)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Store_KeyPackage)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_KeyPackage_Primitives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_AddMember)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_AddMember_Primitives)->Apply(groupSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_ProcessCommit)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_Encrypt)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store_Decrypt)->Apply(groupSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Unit_Ed25519Sign_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_Ed25519Sign_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_Ed25519Verify_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_Ed25519Verify_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_X25519Agree_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_X25519Agree_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_X25519AgreeHeld_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_X25519Keygen_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_X25519Keygen_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_Hkdf_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_Hkdf_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_HmacSha256_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_HmacSha256_Library)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_AesGcmSeal_Bare)->Arg(32)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_AesGcmSeal_Library)->Arg(32)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_DurableWrite_Bare)->Arg(2048)->Arg(340 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_DurableWrite_Library)->Arg(2048)->Arg(340 << 10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unit_DurableWrite_Slots)->Arg(2048)->Arg(340 << 10)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
