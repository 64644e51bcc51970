#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Context, CancelFlowsToChildrenOnly) {
  auto [parent, cancelParent] = core::WithCancel(core::Context::Background());
  auto [child, cancelChild] = core::WithCancel(parent);
  auto [sibling, cancelSibling] = core::WithCancel(parent);

  cancelChild();
  EXPECT_TRUE(child->Err() == core::ErrCanceled);
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());

  std::atomic<int> ran{0};
  sibling->AfterDone([&] { ++ran; });
  std::thread waiter([s = sibling] { s->Wait(); });
  cancelParent();
  waiter.join();
  EXPECT_TRUE(sibling->Err() == core::ErrCanceled);
  cancelParent();
  cancelSibling();
  EXPECT_EQ(ran.load(), 1);

  // A child of an ended context starts ended; AfterDone then runs at once.
  auto [late, cancelLate] = core::WithCancel(parent);
  EXPECT_TRUE(late->Done());
  late->AfterDone([&] { ++ran; });
  EXPECT_EQ(ran.load(), 2);
  cancelLate();
  EXPECT_FALSE(core::Context::Background()->Done());
}

TEST(Context, DeadlinesEndWithTheirOwnError) {
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 50ms);
  EXPECT_FALSE(ctx->Done());
  EXPECT_TRUE(ctx->WaitFor(2s));
  EXPECT_TRUE(ctx->Err() == core::ErrDeadlineExceeded);
  cancel();  // after the end: no change
  EXPECT_TRUE(ctx->Err() == core::ErrDeadlineExceeded);

  // A child cannot outlive its parent's deadline, and a nearer one of its own wins.
  auto [parent, cancelParent] = core::WithTimeout(core::Context::Background(), 80ms);
  auto [longer, cancelLonger] = core::WithTimeout(parent, 10s);
  auto [shorter, cancelShorter] = core::WithTimeout(parent, 20ms);
  EXPECT_EQ(longer->Deadline(), parent->Deadline());
  EXPECT_LT(*shorter->Deadline(), *parent->Deadline());
  EXPECT_TRUE(shorter->WaitFor(2s));
  EXPECT_FALSE(parent->Done());
  EXPECT_TRUE(longer->WaitFor(2s));
  EXPECT_TRUE(longer->Err() == core::ErrDeadlineExceeded);

  // A deadline in the past ends the context at once.
  auto [past, cancelPast] = core::WithDeadline(core::Context::Background(), core::Context::Clock::now() - 1s);
  EXPECT_TRUE(past->Err() == core::ErrDeadlineExceeded);
  cancelParent();
  cancelLonger();
  cancelShorter();
  cancelPast();
}

TEST(Context, StopAfterDoneForgetsTheHook) {
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::atomic<int> ran{0};
  auto id = ctx->AfterDone([&] { ++ran; });
  ctx->AfterDone([&] { ran += 10; });
  ctx->StopAfterDone(id);
  cancel();
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
