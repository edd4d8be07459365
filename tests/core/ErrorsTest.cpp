/*
 * Checks what an error carries: a kind set by its class or its raise site, a message built by Fmt,
 * and optional facts. ReasonOf and FactsOf read the kind and the facts off a caught exception,
 * also off standard ones that have neither of their own.
 */
#include <gtest/gtest.h>

#include <ios>

#include "engine/core/Core.Errors.h"
#include "tests/support/TestSupport.h"

TEST(Errors, KindFallsBackToTheClassDefault) {
  // Passing rkOther to a class with its own default gives that default, while a specific kind such
  // as rkInTheWay is kept.
  EXPECT_EQ(EParseError(rkOther, "x").Kind(), rkDamaged);
  EXPECT_EQ(EDeclined(rkOther, "x").Kind(), rkOther);
  EXPECT_EQ(EIOError(rkInTheWay, "x").Kind(), rkInTheWay);
  EXPECT_EQ(EIOError("x").Kind(), rkIo);
  EXPECT_EQ(EVerifyFailed("x").Kind(), rkVerifyFailed);
}

TEST(Errors, ReasonOfSortsForeignExceptions) {
  EXPECT_EQ(ReasonOf(std::ios_base::failure("disk")), rkIo);
  EXPECT_EQ(ReasonOf(std::logic_error("x")), rkOther);
  ECancelled stopped("Stopped");
  EXPECT_EQ(ReasonOf(stopped), rkOther);
  EXPECT_STREQ(stopped.what(), "Stopped");
}

TEST(Errors, MessagesFormatLikeTheirTexts) {
  EXPECT_EQ(Fmt("%s at 0x%x (%d bytes) lies beyond the %d-byte virtual disk", "GPT header", 512, 92, int64_t{1} << 40),
            "GPT header at 0x200 (92 bytes) lies beyond the 1099511627776-byte virtual disk");
  EXPECT_EQ(Fmt("%s-s%.3d.vmdk", "disk", 7), "disk-s007.vmdk");
  // The largest uint64_t must print unsigned under %d; taken as signed it would be -1.
  EXPECT_EQ(Fmt("100%% of %d", uint64_t{18446744073709551615u}), "100% of 18446744073709551615");
  // Without arguments the text stays as it is, placeholders included.
  EXPECT_EQ(Fmt("missing %s and %d"), "missing %s and %d");
  EXPECT_EQ(Fmt("%x", int64_t{-1}), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Fmt("type 0x%.2x", uint8_t{5}), "type 0x05");
}

TEST(Errors, ReasonWordsFollowTheReportNames) {
  EXPECT_STREQ(ReasonWord(rkInUse), "inUse");
  EXPECT_STREQ(ReasonWord(rkNothingToFree), "nothingToFree");
  EXPECT_STREQ(ReasonWord(rkKeptAsIs), "keptAsIs");
}

// The facts set at a raise site stay with the error of its own class, through a copy and a
// rethrow, and are read off any exception; they change neither the kind nor the message.
TEST(Errors, FactsTravelWithTheErrorOfTheirClass) {
  try {
    try {
      throw WithFacts(EDeclined(rkNotImage, "piece of %s", "d.vmdk"), {rdSplitPiece, 0, "/vm/d.vmdk"});
    } catch (const EPnxError&) {
      // The bare throw passes on the original EDeclined. Throwing e would copy only its EPnxError
      // part, which the EDeclined handler below would not catch.
      throw;
    }
  } catch (const EDeclined& e) {
    const EDeclined copy = e;
    EXPECT_EQ(copy.Facts(), (TReasonFacts{rdSplitPiece, 0, "/vm/d.vmdk"}));
    EXPECT_EQ(copy.Kind(), rkNotImage);
    EXPECT_STREQ(copy.what(), "piece of d.vmdk");
    EXPECT_EQ(FactsOf(copy), copy.Facts());
  } catch (...) {
    ADD_FAILURE() << "the error lost its class";
  }
  const EIOError io = WithFacts(EIOError("x"), {rdDiskFull});
  EXPECT_EQ(io.Kind(), rkIo);
  EXPECT_EQ(io.Detail(), rdDiskFull);
  EXPECT_EQ(EParseError("x").Facts(), TReasonFacts{});
  EXPECT_EQ(FactsOf(std::ios_base::failure("disk")), TReasonFacts{});
}
