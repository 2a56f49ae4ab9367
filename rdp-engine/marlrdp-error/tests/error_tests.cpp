/*
 * Pins down the behaviour of the error template: its text forms, the single source slot, deep
 * copies, the precedence of a kind's own cause, and the state after a move. Two small kinds serve
 * as fixtures, one plain and one that carries a cause, so both branches of source() are reached.
 */
#include <gtest/gtest.h>

#include <string>

#include "marlrdp-error/error.h"

using marlrdp_error::Error;
using marlrdp_error::MessageSource;
using marlrdp_error::Source;

namespace {

struct Kind {
    int code = 0;
    std::string to_string() const { return "kind " + std::to_string(code); }
};

// A kind that wraps an error of its own.
struct WrappingKind {
    // Shared ownership keeps this kind copyable, which the ErrorKind concept demands; copies point
    // at the same inner error.
    std::shared_ptr<MessageSource> inner;
    std::string to_string() const { return "wrapping"; }
    const Source* cause() const { return inner.get(); }
};

}  // namespace

TEST(Error, PlainAndDetailedForms) {
    Error<Kind> e("marlrdp_x::Thing::read", Kind{3});
    EXPECT_EQ(e.to_string(), "[marlrdp_x::Thing::read] kind 3");
    const std::string detailed = e.to_string_detailed();
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(detailed.rfind("[marlrdp_x::Thing::read @ ", 0), 0u);
    // The line is taken from the error itself, so the test survives edits that move it.
    EXPECT_NE(detailed.find("error_tests.cpp:" + std::to_string(e.location().line()) + "] kind 3"), std::string::npos);
    EXPECT_EQ(e.source(), nullptr);
}

TEST(Error, OneSourceSlotAndTextWithoutSource) {
    Error<Kind> e("ctx", Kind{1});
    e.with_source(MessageSource("first"));
    e.with_source(MessageSource("second"));
    ASSERT_NE(e.source(), nullptr);
    EXPECT_EQ(e.source()->to_string(), "second");
    EXPECT_EQ(e.to_string().find("second"), std::string::npos);
    EXPECT_EQ(marlrdp_error::report_chain(e), "[ctx] kind 1, caused by: second");
}

TEST(Error, CopiesCloneTheChain) {
    Error<Kind> inner("inner", Kind{2});
    inner.with_source(MessageSource("io failure"));
    Error<Kind> outer("outer", Kind{1});
    // `inner` is an lvalue, so it is copied into the new source and stays usable.
    outer.with_source(inner);
    Error<Kind> copy = outer;
    ASSERT_NE(copy.source(), nullptr);
    ASSERT_NE(copy.source()->source(), nullptr);
    EXPECT_EQ(copy.source()->source()->to_string(), "io failure");
    // Equal texts are not enough: the copy must own a separate source object.
    EXPECT_NE(copy.source(), outer.source());
    EXPECT_EQ(copy.debug_string(),
              "Error { context: \"outer\", kind: kind 1, source: Some(Error { context: \"inner\", kind: kind 2, "
              "source: Some(\"io failure\") }) }");
}

TEST(Error, KindCauseComesFirst) {
    Error<WrappingKind> e("ctx", WrappingKind{std::make_shared<MessageSource>("wrapped")});
    e.with_source(MessageSource("attached"));
    ASSERT_NE(e.source(), nullptr);
    EXPECT_EQ(e.source()->to_string(), "wrapped");
    EXPECT_EQ(e.attached_source()->to_string(), "attached");
}

TEST(Error, MovedFromIsEmptyButUsable) {
    Error<Kind> e("ctx", Kind{1});
    Error<Kind> moved = std::move(e);
    EXPECT_EQ(moved.to_string(), "[ctx] kind 1");
    // The move took the record pointer, and context() answers a null record with an empty view.
    EXPECT_EQ(e.context(), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(e.source(), nullptr);
}
