/*
 * Exercises the three channel kinds through their public ends, checking what each end sees before,
 * during and after the other end's life. An end is closed by moving it into a local that dies at
 * once, because the move empties the source and the local's destructor closes that side. The
 * blocking cases run one end on a second thread and use short sleeps to let it reach its wait.
 */
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Poll = OneShot<int>::Receiver::Poll;

TEST(OneShot, PendingThenReadyThenClosed) {
  auto [sender, receiver] = OneShot<int>::make();
  std::optional<int> out;
  EXPECT_EQ(receiver.try_receive(out), Poll::Pending);
  EXPECT_TRUE(sender.send(7));
  EXPECT_FALSE(sender.send(8));  // one value waits already
  EXPECT_EQ(receiver.try_receive(out), Poll::Ready);
  EXPECT_EQ(out, 7);
  {
    // The move leaves `sender` without a state, so the channel closes when `gone` dies at the
    // brace, not at the end of the test.
    auto gone = std::move(sender);
  }
  out.reset();
  EXPECT_EQ(receiver.try_receive(out), Poll::Closed);
  EXPECT_FALSE(out);
}

TEST(OneShot, SenderEndingWithoutValueClosesAndGoneReceiverDropsValue) {
  auto [sender, receiver] = OneShot<std::shared_ptr<int>>::make();
  std::optional<std::shared_ptr<int>> out;
  auto value = std::make_shared<int>(1);
  EXPECT_TRUE(sender.send(value));
  { auto gone = std::move(receiver); }  // the waiting value dies with the receiver
  // Sending a copy raised the count to 2; clearing the queue on close brings it back to 1.
  EXPECT_EQ(value.use_count(), 1);
  EXPECT_FALSE(sender.send(value));

  auto [silent, waiting] = OneShot<std::shared_ptr<int>>::make();
  { auto gone = std::move(silent); }
  EXPECT_EQ(waiting.try_receive(out), OneShot<std::shared_ptr<int>>::Receiver::Poll::Closed);
}

TEST(BoundedChannel, SenderWaitsWhileFullAndValuesKeepTheirOrder) {
  auto [sender, receiver] = BoundedChannel<int>::make(2);
  std::atomic<int> sent{0};
  std::thread worker([&, s = std::move(sender)]() mutable {
    for (int i = 0; i < 3; ++i) {
      if (s.send(i)) ++sent;
    }
  });
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (sent < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Gives the third send time to succeed wrongly; without the pause, a count of 2 could just mean
  // the worker had not got there yet.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent, 2);  // the third waits for room

  using Empty = BoundedChannel<int>::Receiver::Empty;
  std::vector<int> got;
  // Written only when no value came, so Closed is seen after the queue has drained and cannot cut
  // off values still waiting.
  Empty empty = Empty::Open;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<int> value = receiver.try_receive(&empty);
    if (value) got.push_back(*value);
    else if (empty == Empty::Closed) break;
    else std::this_thread::sleep_for(1ms);
  }
  worker.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(empty, Empty::Closed);
}

TEST(BoundedChannel, ReceiverGoingReleasesAWaitingSender) {
  auto [sender, receiver] = BoundedChannel<int>::make(1);
  ASSERT_TRUE(sender.send(1));
  EXPECT_FALSE(sender.receiver_gone());
  std::thread closer([r = std::move(receiver)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(r);
  });
  // The first send filled the capacity of 1. The result is false whether the receiver goes before
  // this call or during its wait.
  EXPECT_FALSE(sender.send(2));  // waits for room until the receiver goes
  closer.join();
  EXPECT_TRUE(sender.receiver_gone());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(ResultChannel, ManySendersOneDrainingReceiver) {
  std::optional<ResultChannel<int>> channel(std::in_place);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([sender = channel->sender(), w] {
      // Each value encodes its sender and position: 2003 is item 3 of worker 2. `last` starts at
      // -1 so that item 0 passes the greater-than check.
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(sender.send(w * 1000 + i));
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<int> taken = channel->take_all();
  ASSERT_EQ(taken.size(), 400u);
  std::vector<int> last(4, -1);
  for (int value : taken) {
    EXPECT_GT(value % 1000, last[value / 1000]) << "one sender's values keep their order";
    last[value / 1000] = value % 1000;
  }
  EXPECT_TRUE(channel->take_all().empty());

  // The sender shares ownership of the state, so it stays usable after the channel object is
  // destroyed.
  ResultChannel<int>::Sender late = channel->sender();
  channel.reset();
  EXPECT_FALSE(late.send(1)) << "a receiver that has gone drops what is sent";
  EXPECT_FALSE(ResultChannel<int>::Sender().send(1));
}

}  // namespace
}  // namespace kv
