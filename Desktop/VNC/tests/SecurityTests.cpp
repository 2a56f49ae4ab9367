// RFBError texts, BigUInt arithmetic, and the cryptographic steps of VNC and ARD authentication.

#include "Desktop/VNC/BigUInt.h"
#include "Desktop/VNC/RFBCrypto.h"
#include "Desktop/VNC/RFBError.h"
#include "Desktop/VNC/RFBSecurity.h"
#include "Desktop/VNC/tests/support/ARDServerSide.h"

#include "Desktop/VNC/tests/support/RFBErrorPrinting.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <random>

namespace corvane::vnc {
namespace {

// Each factory's text is compared with its payload in place, so a lost or misplaced argument shows
// up. An empty list of security types still prints its parentheses.
TEST(RFBErrorTest, DescriptionsCarryTheirPayload) {
  struct Case {
    RFBError error;
    const char* text;
  };
  const Case cases[] = {
      {RFBError::connectFailed(QStringLiteral("x")), "서버에 연결할 수 없습니다: x"},
      {RFBError::protocolError(QStringLiteral("zlib")), "서버 응답이 RFB 규격과 다릅니다 (zlib)"},
      {RFBError::unsupportedVersion(QStringLiteral("RFB 004.000")), "지원하지 않는 RFB 버전입니다: RFB 004.000"},
      {RFBError::noCommonSecurity({5, 16}), "서버가 요구하는 인증 방식을 지원하지 않습니다 (5, 16)"},
      {RFBError::noCommonSecurity({}), "서버가 요구하는 인증 방식을 지원하지 않습니다 ()"},
      {RFBError::authFailed(), "인증에 실패했습니다. 패스워드를 확인하십시오"},
      {RFBError::authFailed(QStringLiteral("bad password")), "인증에 실패했습니다: bad password"},
      {RFBError::tlsFailed(QStringLiteral("y")), "TLS 연결에 실패했습니다: y"},
      {RFBError::tooLarge(QStringLiteral("name")), "서버가 보낸 name 크기가 비정상적으로 큽니다"},
      {RFBError::certificateChanged(QStringLiteral("h")),
       "h의 보안 인증서가 처음 연결했을 때와 다릅니다. 중간자 공격일 수 있어 연결을 끊었습니다. 서버를 바꾸신 것이 맞다면 "
       "저장된 인증서를 지우고 다시 연결하십시오."},
      {RFBError::closedByPeer(), "서버가 연결을 끊었습니다"},
      {RFBError::authRequiresPassword(), "이 서버는 패스워드가 필요합니다"},
      {RFBError::authRequiresUsername(), "이 서버는 사용자 이름이 필요합니다"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.localizedDescription(), QString::fromUtf8(c.text));
  // Equality looks at the kind and the payload together: a missing reason differs from a given
  // one, and the same payload "a" under two kinds is unequal.
  EXPECT_EQ(RFBError::authFailed(), RFBError::authFailed());
  EXPECT_NE(RFBError::authFailed(), RFBError::authFailed(QStringLiteral("r")));
  EXPECT_NE(RFBError::tooLarge(QStringLiteral("a")), RFBError::tlsFailed(QStringLiteral("a")));
}

// Input bytes are big-endian while limbs are 32 bits wide with the least significant first. The
// bytes 0, 0, 1, 0, 0 are 0x10000, so the leading zeros vanish and one limb remains.
TEST(BigUIntTest, BytesAndLimbs) {
  const std::vector<uint8_t> in{0, 0, 1, 0, 0};
  const BigUInt v(in);
  EXPECT_EQ(v.limbs(), (std::vector<uint32_t>{0x10000}));
  // The argument fixes the output width: two bytes keep just the low end of 0x10000, which is
  // zero, and six bytes pad on the left.
  EXPECT_EQ(v.bytes(2), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(v.bytes(6), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(v.bitLength(), 17u);
  EXPECT_TRUE(BigUInt(std::vector<uint8_t>{0, 0, 0}).isZero());
  EXPECT_EQ(BigUInt().bitLength(), 0u);
  // A shift by 64 moves over two whole limbs, so the 1 lands in the third. The next case shifts by
  // part of a limb and must carry the top four bits, 0xF, into a new one.
  EXPECT_EQ(BigUInt(1).shiftedLeft(64).limbs(), (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_EQ(BigUInt(0xFFFFFFFFu).shiftedLeft(4).limbs(), (std::vector<uint32_t>{0xFFFFFFF0u, 0xF}));
  EXPECT_TRUE(BigUInt().shiftedLeft(5).isZero());
  // The low limb of 2^40 is 0, so an ordering that looked at low limbs alone would put 3 above it.
  EXPECT_TRUE(BigUInt(3) < BigUInt(uint64_t{1} << 40));
  EXPECT_FALSE(BigUInt(7) < BigUInt(7));
}

using testing::BNPtr;
using testing::fromBN;
using testing::toBN;

// Products, remainders and modular powers agree with OpenSSL's BIGNUM on random operands of many sizes.
TEST(BigUIntTest, AgreesWithOpenSSL) {
  // The fixed seed gives the same operands on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    return b;
  };
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
  // Sizes in bytes lie on and around the 4-byte limb: 3, 4 and 5 cover a partly filled limb, a
  // full one and one byte spilling into a second.
  const size_t sizes[] = {1, 3, 4, 5, 8, 13, 31, 64, 129};
  for (const size_t a : sizes) {
    for (const size_t b : sizes) {
      auto x = bytes(a);
      auto m = bytes(b);
      // The last byte is the least significant, so setting its low bit makes the modulus odd and
      // rules out a zero divisor.
      if (!m.empty()) m.back() |= 1;
      if (b % 3 == 0) m[0] = 0x80;  // a divisor whose top limb needs no normalising shift
      const BigUInt bx(x), bm(m);
      BNPtr nx = toBN(x), nm = toBN(m), r(BN_new(), &BN_free);

      BN_mul(r.get(), nx.get(), nm.get(), context.get());
      // A product of a and b bytes fits in a + b bytes, and a remainder or power is below the
      // modulus and fits in b, so no comparison hides truncated digits.
      EXPECT_EQ((bx * bm).bytes(a + b), fromBN(r.get(), a + b)) << a << "x" << b;
      BN_mod(r.get(), nx.get(), nm.get(), context.get());
      EXPECT_EQ(bx.modulo(bm).bytes(b), fromBN(r.get(), b)) << a << "%" << b;
      // A one-byte modulus drawn as 0 or 1 becomes 1 above; the power is not compared for it.
      if (BN_is_one(nm.get())) continue;
      // The exponent stops at 16 bytes, which keeps the number of squarings small even for the
      // 129-byte operands.
      auto e = bytes(std::min<size_t>(a, 16));
      BNPtr ne = toBN(e);
      BN_mod_exp(r.get(), nx.get(), ne.get(), nm.get(), context.get());
      EXPECT_EQ(bx.power(BigUInt(e), bm).bytes(b), fromBN(r.get(), b)) << a << "^" << b;
    }
  }
  // Edge values of the long division: a dividend one below a multiple and a divisor of all ones.
  const std::vector<uint8_t> ones(24, 0xFF);
  const BigUInt allOnes(ones);
  // The square of 2^192 - 1 is an exact multiple of it, so the remainder must be zero although
  // every limb of the divisor is at its maximum.
  EXPECT_TRUE((allOnes * allOnes).modulo(allOnes).isZero());
  EXPECT_EQ(((allOnes * allOnes).shiftedLeft(0).modulo(BigUInt(std::vector<uint8_t>(24, 0xFF)))).bitLength(), 0u);
  // A default-constructed exponent is zero, and 5 to the power 0 is 1.
  EXPECT_EQ(BigUInt(5).power(BigUInt(), BigUInt(7)), BigUInt(1));
}

// The key goes in as written here, without the bit reversal that the VNC response applies, and one
// 8-byte block yields one block with no padding added.
TEST(RFBCryptoTest, DESMatchesThePublishedVector) {
  // The classic single-DES example: key 133457799BBCDFF1, plaintext 0123456789ABCDEF.
  const std::array<uint8_t, 8> key{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const std::vector<uint8_t> plain{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const auto cipher = crypto::desEncryptECB(key, plain);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(*cipher, (std::vector<uint8_t>{0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05}));
}

TEST(RFBSecurityTest, VNCResponseUsesTheFirstEightPasswordBytes) {
  std::array<uint8_t, 16> challenge{};
  // The challenge runs 0x00, 0x11, up to 0xFF, since 15 * 17 = 255 still fits a byte.
  for (size_t i = 0; i < 16; ++i) challenge[i] = static_cast<uint8_t>(i * 17);
  const auto eight = RFBSecurity::vncChallengeResponse(challenge, QStringLiteral("abcdefgh"));
  const auto longer = RFBSecurity::vncChallengeResponse(challenge, QStringLiteral("abcdefghijkl"));
  const auto shorter = RFBSecurity::vncChallengeResponse(challenge, QStringLiteral("abcdefg"));
  ASSERT_TRUE(eight && longer && shorter);
  EXPECT_EQ(*eight, *longer);
  // With seven letters the eighth key byte stays zero, whereas "h" (0x68) reversed gives 0x16, so
  // the two keys differ in bits that DES uses.
  EXPECT_NE(*eight, *shorter);
  // Key bytes are bit-reversed: "a" (0x61) becomes 0x86; the rest zero.
  const std::array<uint8_t, 8> key{0x86, 0, 0, 0, 0, 0, 0, 0};
  // The 16-byte challenge is encrypted as two separate 8-byte blocks under the same key. Calling
  // the cipher directly checks the key derivation apart from the cipher itself.
  const auto direct = crypto::desEncryptECB(key, challenge);
  const auto one = RFBSecurity::vncChallengeResponse(challenge, QStringLiteral("a"));
  ASSERT_TRUE(direct && one);
  EXPECT_EQ(std::vector<uint8_t>(one->begin(), one->end()), *direct);
}

// The server side decrypts what the client built, so both the key agreement and the layout of the
// credential fields have to match.
TEST(RFBSecurityTest, ARDResponseDecryptsOnTheServerSide) {
  const auto server = testing::ARDServerSide::withPrime(512);
  // A constant filler makes the bytes behind each terminator predictable, so whole fields can be
  // compared and not just the text in them.
  const RFBSecurity::Filler filler = [](size_t n) { return std::vector<uint8_t>(n, 0xEE); };
  struct Case {
    QString username, password;
    std::string expectedUser, expectedPassword;
  };
  // A field leaves room for its terminating zero, so 70 letters are cut to 63.
  const std::string seventy(70, 'p');
  std::string thirtyHan, twentyOneHan;
  // The limit counts UTF-8 bytes, not characters. This syllable takes 3 bytes, so 30 of them are
  // 90 bytes and 21 fill exactly 63.
  for (int i = 0; i < 30; ++i) thirtyHan += "한";
  for (int i = 0; i < 21; ++i) twentyOneHan += "한";
  const Case cases[] = {
      {QStringLiteral("admin"), QStringLiteral("secret"), "admin", "secret"},
      {QStringLiteral("u"), QString::fromStdString(seventy), "u", seventy.substr(0, 63)},
      {QString::fromUtf8(thirtyHan.c_str()), QStringLiteral("x"), twentyOneHan, "x"},
  };
  for (const Case& c : cases) {
    const auto response =
        RFBSecurity::ardResponse(server.parameters, c.username, c.password, std::vector<uint8_t>(64, 0x33), filler);
    ASSERT_TRUE(response);
    std::vector<uint8_t> user, password;
    ASSERT_TRUE(server.decrypt(*response, user, password));
    EXPECT_EQ(user, testing::ardField(c.expectedUser, 0xEE));
    EXPECT_EQ(password, testing::ardField(c.expectedPassword, 0xEE));
  }
  // Random private key and filler: the credentials still decrypt.
  const auto randomResponse = RFBSecurity::ardResponse(server.parameters, QStringLiteral("admin"), QStringLiteral("secret"));
  ASSERT_TRUE(randomResponse);
  std::vector<uint8_t> user, password;
  ASSERT_TRUE(server.decrypt(*randomResponse, user, password));
  // Random filler follows the terminator here, so the check stops right after it: five letters and
  // a zero make 6 bytes, and "secret" makes 7.
  EXPECT_EQ(std::vector<uint8_t>(user.begin(), user.begin() + 6), (std::vector<uint8_t>{'a', 'd', 'm', 'i', 'n', 0}));
  EXPECT_EQ(std::vector<uint8_t>(password.begin(), password.begin() + 7),
            (std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't', 0}));
}

// The moduli are 0, which allows no remainder, and 1, under which every power is 0 and the shared
// secret would be a constant. The second is four bytes long, so the refusal has to go by value and
// not by length.
TEST(RFBSecurityTest, ARDRefusesADegenerateModulus) {
  for (const std::vector<uint8_t>& prime : {std::vector<uint8_t>(16, 0), std::vector<uint8_t>{0, 0, 0, 1}}) {
    RFBSecurity::ARDParameters parameters{2, prime, std::vector<uint8_t>(prime.size(), 7)};
    const auto response = RFBSecurity::ardResponse(parameters, QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), RFBError::protocolError(QStringLiteral("DH prime")));
  }
}

}  // namespace
}  // namespace corvane::vnc
