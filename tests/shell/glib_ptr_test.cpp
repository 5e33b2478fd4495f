#include "shell/glib_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace velmaris::shell {
namespace {

// A disconnect that misses (a handler already gone, an object already
// disposed) is a GLib critical: make it end the test.
class SignalConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fatal_ = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));
  }
  void TearDown() override { g_log_set_always_fatal(fatal_); }

  static void count(GCancellable*, gpointer calls) { ++*static_cast<int*>(calls); }

  GLogLevelFlags fatal_{};
  int calls_ = 0;
};

TEST_F(SignalConnectionsTest, HandlersRunWhileTheyLiveAndNotAfter) {
  const GObjectPtr<GCancellable> first = adopt(g_cancellable_new());
  const GObjectPtr<GCancellable> second = adopt(g_cancellable_new());
  {
    SignalConnections handlers;
    handlers.connect(first.get(), "cancelled", G_CALLBACK(count), &calls_);
    handlers.connect(second.get(), "cancelled", G_CALLBACK(count), &calls_);
    g_cancellable_cancel(first.get());
    EXPECT_EQ(calls_, 1);
  }
  g_cancellable_cancel(second.get());
  EXPECT_EQ(calls_, 1);
  // Other handlers on the same objects stay.
  g_cancellable_reset(first.get());
  g_signal_connect(first.get(), "cancelled", G_CALLBACK(count), &calls_);
  g_cancellable_cancel(first.get());
  EXPECT_EQ(calls_, 2);
}

TEST_F(SignalConnectionsTest, AnObjectThatGoesFirstIsLeftAlone) {
  SignalConnections handlers;
  GCancellable* finalized = g_cancellable_new();
  handlers.connect(finalized, "cancelled", G_CALLBACK(count), &calls_);
  g_object_unref(finalized);
  const GObjectPtr<GCancellable> disposed = adopt(g_cancellable_new());
  handlers.connect(disposed.get(), "cancelled", G_CALLBACK(count), &calls_);
  handlers.connect(disposed.get(), "cancelled", G_CALLBACK(count), &calls_);
  g_object_run_dispose(G_OBJECT(disposed.get()));
  handlers.disconnect();
  handlers.disconnect();  // twice is harmless
  EXPECT_EQ(calls_, 0);
}

TEST(Holders, RetainTakesAReferenceOfItsOwnAndAdoptTakesOverOne) {
  const GObjectPtr<GCancellable> adopted = adopt(g_cancellable_new());
  {
    const GObjectPtr<GCancellable> retained = retain(adopted.get());
    EXPECT_EQ(G_OBJECT(adopted.get())->ref_count, 2U);
  }
  EXPECT_EQ(G_OBJECT(adopted.get())->ref_count, 1U);
  // A floating value is sunk: ours, not the next taker's.
  const GVariantPtr value = retain(g_variant_new_int32(7));
  EXPECT_FALSE(g_variant_is_floating(value.get()));
}

}  // namespace
}  // namespace velmaris::shell
