// Drives parse buffers, extent lists, bit vectors and claim maps with operations and arguments
// taken from the input. Misuse must end in the engine's own errors (EPnxError) or a checked
// overflow (EArithOverflow); anything else, a crash or a broken invariant is a finding. Bit
// vectors are also held to a plain array of their bits after every operation that changes them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Extents.h"

namespace {

constexpr int64_t kMaxBits = int64_t{1} << 20;  // what a reader would bound an on-disk count to

// Traps instead of throwing, so that a broken invariant can not be swallowed by the handlers for
// engine errors.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// One operation: a refusal by the engine ends only that operation, so an input can go on to
// reach deeper states.
template <typename F>
void Step(F&& f) {
  try {
    f();
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
}

// Small values near the interesting edges most of the time, any 64-bit value sometimes.
int64_t Arg(FuzzedDataProvider& in, int64_t around) {
  // A quarter of the choices give any 64-bit value, a quarter lie within 16 of around, and half
  // run from -2 to around + 64. The last range needs around to be at least -66.
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegral<int64_t>();
    case 1:
      return around + in.ConsumeIntegralInRange<int64_t>(-16, 16);
    default:
      return in.ConsumeIntegralInRange<int64_t>(-2, around + 64);
  }
}

void CheckNormalized(const TExtentArray& a) {
  for (size_t i = 0; i < a.size(); ++i) {
    Check(a[i].Start >= 0 && a[i].Length > 0);
    // Strictly less, so extents that merely touch fail too: [0, 4) followed by [4, 6) should have
    // been merged into one.
    if (i > 0) Check(a[i - 1].End() < a[i].Start);
  }
}

// Runs one operation on the buffer. Most arguments are out of range on purpose, and the engine
// error that follows is caught by the Step around the call.
void ParseOps(FuzzedDataProvider& in, const TParseBuffer& b) {
  const int64_t n = b.Size();
  const int64_t off = Arg(in, n);
  switch (in.ConsumeIntegralInRange<int>(0, 14)) {
    case 0:
      b.ReadU8(off);
      break;
    case 1:
      b.ReadU16(off);
      break;
    case 2:
      b.ReadU32(off);
      break;
    case 3:
      Check(b.ReadU64(off) == static_cast<uint64_t>(b.ReadI64(off)));
      break;
    case 4:
      b.ReadU16BE(off);
      break;
    case 5:
      b.ReadU32BE(off);
      break;
    case 6:
      b.ReadU64BE(off);
      break;
    case 7:
      b.ReadGuid(off).ToString();
      break;
    case 8:
      Check(static_cast<int64_t>(b.ReadBytes(off, Arg(in, n)).size()) <= n);
      break;
    case 9:
      b.ReadAnsi(off, Arg(in, n));
      break;
    case 10:
      b.ReadUtf16(off, Arg(in, n));
      break;
    case 11:
      b.HasSignature(off, in.ConsumeRandomLengthString(8));
      break;
    case 12: {
      const int64_t size = Arg(in, n);
      auto s = b.Slice("slice", off, size);
      Check(s->Size() == size && s->BaseOffset() == b.BaseOffset() + off);
      // The recursion ends with the input: once it is used up the provider returns the lowest
      // value, which selects the plain byte read of case 0.
      ParseOps(in, *s);
      break;
    }
    case 13: {
      TBytes bytes(static_cast<size_t>(in.ConsumeIntegralInRange<int>(0, 64)));
      const int64_t pos = Arg(in, static_cast<int64_t>(bytes.size()));
      PutAnsi(bytes, pos, in.ConsumeRandomLengthString(24));
      break;
    }
    default:
      b.CheckRange(off, Arg(in, n));
      break;
  }
}

// Applies random steps to two lists and then compares their normalized forms and intersection.
void ExtentOps(FuzzedDataProvider& in) {
  TExtentList a, b;
  const int steps = in.ConsumeIntegralInRange<int>(0, 64);
  for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
    TExtentList& l = in.ConsumeBool() ? a : b;
    Step([&] {
      switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
        case 1:
          l.Add(Arg(in, 1000), Arg(in, 100));
          break;
        case 2:
          l.Overlaps(Arg(in, 1000), Arg(in, 100));
          break;
        case 3:
          l.Normalize();
          Check(l.OverlapLength(Arg(in, 1000), Arg(in, 100)) >= 0);
          break;
        case 4: {
          l.Normalize();
          const int64_t o = Arg(in, 1000);
          // IndexAfter must return the first extent that ends after o, or Count when there is
          // none. With [10, 20) and [30, 40) and o = 20 the answer is 1, as an end is exclusive.
          const int32_t k = l.IndexAfter(o);
          Check(k >= 0 && k <= l.Count());
          if (k < l.Count()) Check(l.Item(k).End() > o);
          if (k > 0) Check(l.Item(k - 1).End() <= o);
          break;
        }
        default:
          l.TotalLength();
          break;
      }
    });
  }
  const TExtentArray x = a.ToArray(), y = b.ToArray();
  CheckNormalized(x);
  CheckNormalized(y);
  const TExtentArray both = IntersectExtents(x, y);
  CheckNormalized(both);
  int64_t total = 0;
  for (const auto& e : both) total += e.Length;
  // An intersection can not cover more than either of its sides.
  Check(total <= a.TotalLength() && total <= b.TotalLength());
  TClaimedRanges claimed;
  for (const auto& e : x) claimed.Add(e.Start, e.Length);
  claimed.CheckNoOverlap();  // disjoint ranges never overlap
}

// The bits of a vector as a plain array, the reference every vector operation is held to.
using TModel = std::vector<bool>;

// Packs bits lowest first and leaves the padding of the last byte zero. Ten bits give two bytes,
// with bit 9 as value 2 in the second. Comparing with it therefore also requires the vector's own
// unused bits to be zero.
TBytes ModelBytes(const TModel& m, int64_t start, int64_t count) {
  TBytes out(static_cast<size_t>((count + 7) / 8), 0);
  for (int64_t i = 0; i < count; ++i) {
    if (m[static_cast<size_t>(start + i)]) out[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return out;
}

int64_t ModelFind(const TModel& m, int64_t start, bool value, int64_t limit) {
  const auto n = static_cast<int64_t>(m.size());
  // A negative or too large limit means the end of the vector, the same rule FindNext is held to.
  if (limit < 0 || limit >= n) limit = n;
  for (int64_t i = start; i < limit; ++i) {
    if (m[static_cast<size_t>(i)] == value) return i;
  }
  return -1;
}

int64_t ModelCount(const TModel& m, int64_t start, int64_t count) {
  int64_t n = 0;
  for (int64_t i = start; i < start + count; ++i) n += m[static_cast<size_t>(i)];
  return n;
}

// Makes a vector in one of three ways and the matching model. The vector comes first each time: a
// count of -1 has to be refused there, before it is cast to a huge size for the model.
std::unique_ptr<TBitVector> MakeVector(FuzzedDataProvider& in, TModel& model) {
  const int64_t count = in.ConsumeIntegralInRange<int64_t>(-1, kMaxBits);
  const int kind = in.ConsumeIntegralInRange<int>(0, 2);
  if (kind == 0) {
    auto v = std::make_unique<TBitVector>(count);
    model.assign(static_cast<size_t>(count), false);
    return v;
  }
  // The provider returns fewer bytes when the input runs short. The loop below indexes them
  // without a test, so it depends on the creating call having thrown for a short array.
  const TBytes bytes = in.ConsumeBytes<uint8_t>(static_cast<size_t>(count / 8 + 2));
  auto v = kind == 1 ? TBitVector::CreateFromBytes(bytes, count) : TBitVector::CreateFromMsbBytes(bytes, count);
  model.assign(static_cast<size_t>(count), false);
  for (int64_t i = 0; i < count; ++i) {
    // Bit 0 of the vector is the lowest bit of the first byte in one format and the highest, bit
    // 7, in the other.
    const int bit = kind == 1 ? i % 8 : 7 - i % 8;
    model[static_cast<size_t>(i)] = (bytes[static_cast<size_t>(i / 8)] >> bit) & 1;
  }
  return v;
}

// Each case calls the vector before it touches the model. If the engine refuses the arguments,
// Step ends the operation with the model unchanged, and the unchecked indexing of the model is
// reached only with accepted ranges.
void BitOps(FuzzedDataProvider& in) {
  TModel model;
  std::unique_ptr<TBitVector> v = MakeVector(in, model);
  const int steps = in.ConsumeIntegralInRange<int>(0, 32);
  for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
    const int64_t n = v->Count();
    const int64_t s = Arg(in, n), c = Arg(in, n);
    Step([&] {
      switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: {
          const bool value = in.ConsumeBool();
          v->SetRange(s, c, value);
          for (int64_t k = s; k < s + c; ++k) model[static_cast<size_t>(k)] = value;
          break;
        }
        case 1:
          v->SetBit(s);
          model[static_cast<size_t>(s)] = true;
          break;
        case 2:
          Check(v->AnySet(s, c) == (v->CountRange(s, c) > 0));
          Check(v->CountRange(s, c) == ModelCount(model, s, c));
          break;
        case 3: {
          const bool value = in.ConsumeBool();
          // Here c serves as the limit, not as a count, and may be negative or beyond the end.
          const int64_t r = v->FindNext(s, value, c);
          Check(r == ModelFind(model, s, value, c));
          break;
        }
        case 4: {
          auto part = v->CopyRange(s, c);
          Check(part->Bytes() == ModelBytes(model, s, c));
          break;
        }
        case 5: {
          // Works on clones, so neither v nor the model changes. The target offset d is drawn
          // separately from s, which exercises shifts between unaligned bit positions.
          auto other = v->Clone();
          const int64_t d = Arg(in, n);
          other->OrFrom(d, *v, s, c);
          TModel expected = model;
          for (int64_t k = 0; k < c; ++k) {
            if (model[static_cast<size_t>(s + k)]) expected[static_cast<size_t>(d + k)] = true;
          }
          Check(other->Bytes() == ModelBytes(expected, 0, n));
          break;
        }
        case 6:
          Check(v->GetBit(s) == model[static_cast<size_t>(s)]);
          break;
        case 7: {  // an on-disk bitmap or-ed in
          const TBytes bytes =
              in.ConsumeBytes<uint8_t>(static_cast<size_t>(std::clamp<int64_t>(c, 0, kMaxBits) / 8 + 1));
          v->OrBytes(s, bytes, c);
          for (int64_t k = 0; k < c; ++k) {
            if ((bytes[static_cast<size_t>(k / 8)] >> (k % 8)) & 1) model[static_cast<size_t>(s + k)] = true;
          }
          break;
        }
        case 8:
          // A round trip through bytes must keep every bit, so the model stays as it is.
          v = TBitVector::CreateFromBytes(v->Bytes(), n);
          break;
        default:
          Check(v->CountSet() == v->CountRange(0, n));
          break;
      }
    });
  }
  // Outside Step, after all operations: catches a change that a refused operation left behind in
  // the vector.
  Check(v->CountSet() == v->CountRange(0, v->Count()));
  Check(v->Bytes() == ModelBytes(model, 0, v->Count()));
}

void ClaimOps(FuzzedDataProvider& in) {
  const int64_t unit = in.ConsumeIntegralInRange<int64_t>(-1, 65536);
  // A unit of 0 or -1 is tried on purpose; the size is then multiplied by 1 so that it stays
  // non-negative.
  const int64_t size = in.ConsumeIntegralInRange<int64_t>(0, kMaxBits) * (unit > 0 ? unit : 1);
  TClaimMap map(size, unit);
  const int steps = in.ConsumeIntegralInRange<int>(0, 32);
  for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
    Step([&] { map.Claim(Arg(in, size), Arg(in, unit * 4), "structure"); });
    // Not wrapped in Step, so an engine error here ends the whole input. Indexes up to two past
    // the last bit are asked for.
    map.NextClaimed(in.ConsumeIntegralInRange<int64_t>(0, map.Bits().Count() + 2));
  }
  TBitVector target(map.Bits().Count());
  map.MarkClaimed(target);
  // The target starts empty and has the map's length, so its count must equal the number of
  // claimed units.
  Check(target.CountSet() == map.Bits().CountRange(0, map.Bits().Count()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  try {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        const int64_t base = in.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 48);  // a position in a file
        // The loop below ends because every ParseOps call consumes input while any is left.
        TParseBuffer b("fuzz", in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096)), base);
        while (in.remaining_bytes() > 0) Step([&] { ParseOps(in, b); });
        break;
      }
      case 1:
        ExtentOps(in);
        break;
      case 2:
        BitOps(in);
        break;
      default:
        ClaimOps(in);
        break;
    }
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
