/*
 * These tests pin down a data object's distances, its byte record, its ownership of arrays and its
 * key comparisons. Distances are compared for exact equality with precomputed doubles, and each
 * call must raise the global counter distcmp by one, so a test zeroes the counter before
 * measuring. The ownership tests rely on assignment sharing the arrays while copy construction
 * duplicates them. The death tests at the end check the messages of mismatched dimensions and of
 * records that do not fit their buffer.
 */
#include "object/object.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/coding.h"
#include "tests/fatal.h"

namespace {

// Builds an object whose dimension is the number of values given; the key is left for the caller
// to set. An empty list gives dimension 0 with a zero-length array, which is still a non-null
// pointer.
Object make(int32_t id, const std::vector<float>& v) {
  Object o;
  o.id = id;
  o.dim = static_cast<int32_t>(v.size());
  o.data.reset(new float[v.size()]);
  for (size_t i = 0; i < v.size(); i++) o.data[i] = v[i];
  return o;
}

// Expected values computed outside this code base with exact rational
// arithmetic and a 300-bit power function, following the rounding steps of
// each distance (float difference, float term, double sum, double root).
struct DistCase {
  const char* name;
  std::vector<float> a, b;
  double l5_pow, l5_mul, chebyshev;
};

// In small_3 the differences are 1, 2 and 1 in size, so the fifth powers sum to 1 + 32 + 1 = 34,
// whose fifth root is 2.0244, and the largest difference is 2. In rounded_diff, 16777216 - (-1) =
// 16777217 has no float and rounds to 16777216, which is why the Chebyshev value is not one
// higher.
const DistCase kDistCases[] = {
  {"unit_diff_16", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, 1.7411011265922482, 1.7411011265922482, 1.0},
  {"colour_16", {331.59375, 970.609375, 154.46875, 404.296875, 666.546875, 49.4375, 74.171875, 840.984375, 548.734375, 96.375, 374.453125, 596.765625, 59.390625, 931.53125, 519.609375, 219.84375}, {38.390625, 88.0, 444.046875, 428.203125, 71.53125, 246.4375, 92.875, 564.265625, 434.703125, 60.515625, 846.6875, 579.015625, 126.765625, 970.1875, 228.59375, 645.75}, 919.1144427180598, 919.114434159171, 882.609375},
  {"fft_55", {30.311279296875, 24.62353515625, -42.081787109375, 23.869140625, 24.94921875, 0.77490234375, -43.652587890625, -21.70166015625, -44.03759765625, 21.2529296875, -32.953857421875, -12.93017578125, 3.649658203125, -31.535400390625, 19.207763671875, -34.922607421875, 23.076904296875, -10.514404296875, 21.712890625, 37.296142578125, -26.8671875, -36.80908203125, 24.444580078125, 23.114013671875, 31.78076171875, -25.95263671875, -2.333251953125, -37.529052734375, 20.111083984375, 41.150146484375, -41.963134765625, 22.239013671875, -42.37109375, 29.233154296875, -23.637451171875, 13.541015625, 37.091064453125, 18.06005859375, 4.731689453125, 49.485107421875, -9.789306640625, 9.596923828125, 24.951904296875, 8.007568359375, -3.717529296875, -11.6298828125, -18.201416015625, -26.989990234375, 39.47119140625, 49.818115234375, -18.755859375, -39.522705078125, 23.526123046875, -11.568115234375, 17.22509765625}, {13.374755859375, -6.03515625, 43.368896484375, 7.45068359375, -13.14404296875, 27.946533203125, -40.63037109375, -34.8876953125, 15.52734375, 3.51953125, -28.885009765625, 46.913818359375, -6.217041015625, -30.546142578125, 12.587158203125, 3.977294921875, -44.981689453125, 35.531494140625, -40.064697265625, 47.864990234375, 21.43359375, 23.34716796875, -9.84033203125, -6.46435546875, 38.997802734375, -5.17724609375, 26.0791015625, 13.57421875, 24.2265625, 8.39404296875, -41.198486328125, -38.019775390625, -15.447998046875, 10.6845703125, 39.22119140625, 35.011474609375, -41.68017578125, -42.234375, 43.58837890625, 39.790771484375, -10.370361328125, 32.832275390625, 23.97705078125, 37.1982421875, 7.0419921875, -13.57177734375, 41.728271484375, -0.618896484375, 35.58740234375, -5.58349609375, -47.112060546875, 9.096923828125, -4.500732421875, -28.489990234375, 28.197509765625}, 112.15483169013818, 112.15483168777803, 85.45068359375},
  {"rounded_diff", {16777216.0, 3.0, 0.25}, {-1.0, -2.0, 0.0}, 16777216.000000015, 16777216.000000015, 16777216.0},
  {"small_3", {0.0, 0.0, 5.0}, {1.0, -2.0, 4.0}, 2.024397458499885, 2.024397458499885, 2.0},
};

TEST(ObjectTest, DistancesMatchExactValuesAndCountOnce) {
  for (const DistCase& c : kDistCases) {
    SCOPED_TRACE(c.name);
    Object a = make(1, c.a), b = make(2, c.b);
    // The counter is global and carries over from earlier cases and tests, so it restarts here;
    // the three calls below must bring it to exactly 3.
    distcmp = 0.0;
    EXPECT_EQ(a.l5_pow_distance(b), c.l5_pow);
    EXPECT_EQ(a.l5_mul_distance(b), c.l5_mul);
    EXPECT_EQ(a.chebyshev_distance(b), c.chebyshev);
    EXPECT_EQ(distcmp, 3.0);
  }
}

// Each L5 term is the double power function's a^5 rounded once to float,
// also where a^5 lies exactly halfway between two floats (29/16 and the
// like) and across the whole float range up to overflow.
TEST(ObjectTest, L5PowTermIsThePowerFunctionRoundedToFloat) {
  // The list holds ties such as 1.8125 = 29/16, the smallest subnormal, whose fifth power
  // underflows to zero, the smallest normal float, and 5.3e7, whose fifth power of about 4.18e38
  // is just past the float maximum.
  std::vector<float> values = {1.8125f, 1.9375f, 3.625f, 7.75f, 0.0f, 1.0f,
                               1e-45f, 1.1754944e-38f, 5.3e7f, 3.4e38f};
  // 0x7F800000 is the bit pattern of infinity, so the loop meets only non-negative finite floats.
  // Stepping through bit patterns instead of values spreads the samples evenly over the exponents,
  // roughly 214,000 of them.
  for (uint32_t bits = 0; bits < 0x7F800000u; bits += 9973) {
    float a;
    memcpy(&a, &bits, 4);
    values.push_back(a);
  }
  // Against a one-dimensional zero the sum has a single term, so the distance is just the fifth
  // root of that term and shows its rounding directly.
  Object zero = make(0, {0.0f});
  for (float a : values) {
    Object o = make(1, {a});
    // The order of rounding matters: the term is cut to float first and only then is the root
    // taken in double. Skipping the cast would give a slightly different double for many inputs.
    float term = static_cast<float>(std::pow(static_cast<double>(a), 5.0));
    double want = std::pow(static_cast<double>(term), 0.2);
    double got = o.l5_pow_distance(zero);
    ASSERT_TRUE(got == want || (std::isinf(got) && std::isinf(want))) << a;
  }
}

TEST(ObjectTest, DistanceUsesTheNamedFunction) {
  const DistCase& c = kDistCases[1];  // the three results differ here
  // If the two L5 results were equal, a call routed to the wrong one of them would go unnoticed.
  ASSERT_NE(c.l5_pow, c.l5_mul);
  Object a = make(1, c.a), b = make(2, c.b);
  struct {
    DistanceFunction f;
    double want;
  } table[] = {{DistanceFunction::kL5Pow, c.l5_pow},
               {DistanceFunction::kL5Mul, c.l5_mul},
               {DistanceFunction::kChebyshev, c.chebyshev}};
  for (const auto& t : table) {
    // A count of 1 per call shows that choosing the function by name adds no count of its own on
    // top of the distance it runs.
    distcmp = 0.0;
    EXPECT_EQ(a.distance(b, t.f), t.want);
    EXPECT_EQ(distcmp, 1.0);
  }
}

TEST(ObjectTest, DistanceToSelfAndOfEmptyObjects) {
  Object a = make(1, kDistCases[2].a), e1 = make(1, {}), e2 = make(2, {});
  // Five calls follow and all must count, including those of an object with itself and those over
  // zero dimensions.
  distcmp = 0.0;
  EXPECT_EQ(a.l5_pow_distance(a), 0.0);
  EXPECT_EQ(a.l5_mul_distance(a), 0.0);
  EXPECT_EQ(a.chebyshev_distance(a), 0.0);
  EXPECT_EQ(e1.chebyshev_distance(e2), 0.0);
  EXPECT_EQ(e1.l5_pow_distance(e2), 0.0);
  EXPECT_EQ(distcmp, 5.0);
}

TEST(ObjectTest, RecordByteImageAndRoundTrip) {
  Object o = make(-7, {1.0f, -2.5f});
  // The key is set to show that it takes no part in the record: the size stays 4 bytes of id, 4 of
  // dimension and 2 * 4 of values, 16 in all.
  o.keysize = 1;
  o.key.reset(new uint32_t[1]{9});
  ASSERT_EQ(o.get_size(), 16);
  char buf[20];
  // The filler makes a write past byte 15 visible, since byte 16 must still hold it afterwards.
  memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(o.write_to_buffer(buf), 16);
  // Fields are little-endian: -7 is FFFFFFF9, 1.0f is 3F800000 and -2.5f is C0200000, each stored
  // lowest byte first.
  const unsigned char want[16] = {0xF9, 0xFF, 0xFF, 0xFF, 2,    0,    0,    0,
                                  0,    0,    0x80, 0x3F, 0,    0,    0x20, 0xC0};
  EXPECT_EQ(memcmp(buf, want, 16), 0);
  EXPECT_EQ(static_cast<unsigned char>(buf[16]), 0xAB);  // nothing beyond

  // A 16-value record: 72 bytes, read back bit for bit, key untouched.
  Object a = make(112681, kDistCases[1].a);
  // Negative zero equals 0.0f under ==, so only the memcmp below can tell whether its sign bit
  // survives the round trip.
  a.data[3] = -0.0f;
  std::vector<char> rec(a.get_size());
  ASSERT_EQ(a.write_to_buffer(rec.data()), 72);
  Object r;
  EXPECT_EQ(r.read_from_buffer(rec.data(), 72), 72);
  EXPECT_EQ(r.id, a.id);
  ASSERT_EQ(r.dim, 16);
  EXPECT_EQ(memcmp(r.data.get(), a.data.get(), 16 * sizeof(float)), 0);
  EXPECT_EQ(r.key, nullptr);
  EXPECT_EQ(r.keysize, 0);
}

TEST(ObjectTest, AssignmentSharesArraysCopyDoesNot) {
  Object src = make(4, {1.0f, 2.0f});
  src.keysize = 2;
  src.key.reset(new uint32_t[2]{5, 6});
  src.key_text = "56";

  Object shallow;
  shallow = src;
  EXPECT_EQ(shallow.data.get(), src.data.get());
  EXPECT_EQ(shallow.key.get(), src.key.get());
  shallow.data[0] = 10.0f;
  EXPECT_EQ(src.data[0], 10.0f);  // seen through the other
  shallow.key_text += "x";
  EXPECT_EQ(src.key_text, "56");  // the text is copied

  // The copy is taken after the write through the shared array, so it starts with 10 in place 0
  // and has its own arrays from then on.
  Object deep(src);
  EXPECT_NE(deep.data.get(), src.data.get());
  EXPECT_NE(deep.key.get(), src.key.get());
  EXPECT_EQ(deep.data[0], 10.0f);
  EXPECT_EQ(deep.key[1], 6u);
  EXPECT_EQ(deep.key_text, "56");
  deep.data[1] = 0.0f;
  EXPECT_EQ(src.data[1], 2.0f);

  // Null arrays must stay null in a copy; there is nothing to duplicate.
  Object bare;
  Object bare_copy(bare);
  EXPECT_EQ(bare_copy.data, nullptr);
  EXPECT_EQ(bare_copy.key, nullptr);
}

// The pivot selections fill arrays of objects by assignment from data
// objects and release either side in any order; no sequence may free an
// array twice or touch a freed one (the sanitizer build checks this).
TEST(ObjectTest, AssignedObjectsSurviveAnyOrderOfRelease) {
  Object* data = new Object[3];
  // The temporary dies at the end of this statement, so the array must live on through the element
  // assigned from it.
  for (int i = 0; i < 3; i++) data[i] = make(i, {float(i), float(i + 1)});
  Object* pivots = new Object[2];
  pivots[0] = data[2];
  pivots[1] = data[2];
  pivots[1] = data[0];  // reassignment drops the old share only
  // From here the pivots hold the only shares of the arrays of data[2] and data[0]; the array of
  // data[1] had no other owner and goes.
  delete[] data;
  EXPECT_EQ(pivots[0].data[1], 3.0f);
  EXPECT_EQ(pivots[1].data[0], 0.0f);
  Object kept;
  kept = pivots[0];
  delete[] pivots;
  EXPECT_EQ(kept.data[0], 2.0f);
  Object& alias = kept;
  // Letting go of the old share before taking the new one would free the array here, as kept is
  // its last owner.
  kept = alias;  // self-assignment keeps the array
  EXPECT_EQ(kept.data[1], 3.0f);

  Object fetched;  // read into an object that already shares an array
  fetched = kept;
  char rec[12];
  make(9, {7.0f}).write_to_buffer(rec);
  // The read must give the object a new array. Writing into the present one would overrun nothing
  // here but would change kept, which shares it.
  fetched.read_from_buffer(rec, sizeof rec);
  EXPECT_EQ(fetched.data[0], 7.0f);
  EXPECT_EQ(kept.data[0], 2.0f);
}

// Words are listed from word 0 upwards, and the highest index weighs most: {1, 2} is greater than
// {2, 1} because 2 > 1 in word 1. Read as signed, 0x80000000 would be negative and the last case
// would flip.
TEST(ObjectTest, KeyComparisonsStartAtTheHighestWord) {
  struct Case {
    const char* name;
    std::vector<uint32_t> a, b;
    bool le, gt;
  } cases[] = {
      {"empty keys", {}, {}, true, false},
      {"word 1 decides first", {1, 2}, {2, 1}, false, true},
      {"lower word decides on equal top", {1, 5}, {2, 5}, true, false},
      {"equal", {3, 4}, {3, 4}, true, false},
      {"unsigned", {0, 0x80000000u}, {0, 0x7FFFFFFFu}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object a, b;
    // One length serves both objects, so a case must give two keys of the same number of words.
    a.keysize = b.keysize = static_cast<int32_t>(c.a.size());
    a.key.reset(new uint32_t[c.a.size()]);
    b.key.reset(new uint32_t[c.b.size()]);
    std::copy(c.a.begin(), c.a.end(), a.key.get());
    std::copy(c.b.begin(), c.b.end(), b.key.get());
    EXPECT_EQ(a <= b, c.le);
    EXPECT_EQ(a > b, c.gt);
  }
}

TEST(ObjectTest, KeyToStringAppendsWordsWithoutSeparator) {
  Object o;
  o.keysize = 3;
  // The words are written from index 0 up as unsigned decimals, "12", "0" and "4294967295", after
  // the text already there.
  o.key.reset(new uint32_t[3]{12, 0, 4294967295u});
  o.key_text = "x";
  o.key_to_string();
  EXPECT_EQ(o.key_text, "x1204294967295");
}

TEST(ObjectDeathTest, DistanceRefusesDifferentDimensions) {
  Object a = make(1, {1.0f, 2.0f}), b = make(2, {1.0f});
  // The message gives the dimension of the object called on first, hence 2 and 1 here but 1 and 2
  // where b is the caller below.
  EXPECT_FATAL(a.l5_pow_distance(b),
               "^Object::distance - dimensions differ \\(2 and 1\\)\n$");
  EXPECT_FATAL(a.l5_mul_distance(b), "^Object::distance - dimensions differ");
  EXPECT_FATAL(b.chebyshev_distance(a),
               "^Object::chebyshev_distance - dimensions differ \\(1 and 2\\)");
  EXPECT_FATAL(a.distance(b, DistanceFunction::kL5Pow), "dimensions differ");
}

TEST(ObjectDeathTest, ReadFromBufferRefusesRecordsThatDoNotFit) {
  char rec[16];
  make(3, {1.0f, 2.0f}).write_to_buffer(rec);
  Object o;
  EXPECT_EQ(o.read_from_buffer(rec, 16), 16);  // exactly fits
  EXPECT_FATAL(Object().read_from_buffer(rec, 15),
               "^Object::read_from_buffer - record of 16 bytes, 15 left\n$");
  // With 7 bytes not even the id and dimension can be read, so this refusal has to come before the
  // dimension is looked at.
  EXPECT_FATAL(Object().read_from_buffer(rec, 7),
               "^Object::read_from_buffer - record header needs 8 bytes, 7 "
               "left\n$");
  // INT32_MAX values need 8 + 4 * 2147483647 = 8589934596 bytes. In 32 bits that wraps to 4, which
  // would pass as fitting in 16, so the size must be worked out in a wider type.
  const int32_t bad_dims[] = {-1, INT32_MIN, INT32_MAX};
  for (int32_t d : bad_dims) {
    SCOPED_TRACE(d);
    // Bytes 4 to 7 hold the dimension. This spoils the valid record, so the checks that need it
    // come earlier.
    put_int32(rec + 4, d);
    if (d < 0) {
      EXPECT_FATAL(Object().read_from_buffer(rec, 16),
                   "^Object::read_from_buffer - negative dimension -");
    } else {
      EXPECT_FATAL(Object().read_from_buffer(rec, 16),
                   "^Object::read_from_buffer - record of 8589934596 bytes, 16 left\n$");
    }
  }
}

}  // namespace
