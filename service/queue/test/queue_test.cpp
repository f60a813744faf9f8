/*
 * Exercises the queue first from one thread, for argument checks, order and index wrap, then with
 * real threads for blocking and for loss under load. Threads report progress through static
 * atomics, which wait_for polls with a time limit. When a limit runs out, the threads are detached
 * and the test fails. Queues and counters are therefore static, since a detached thread may go on
 * using them.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls flag for a bounded time, so a lost wake-up fails instead of hanging.
bool wait_for(const std::atomic<int>& flag, int value, int limit_s = 5)
{
    // Each pass sleeps 10 ms, so limit_s * 100 passes last about limit_s seconds, 5 by default.
    for (int i = 0; i < limit_s * 100; ++i) {
        if (flag.load() >= value) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The buffer is never freed by design: test queues are statics so it stays
// reachable.
TEST(QueueStart, BadArguments)
{
    static queue q{};
    EXPECT_EQ(queue_start(nullptr, 1, 1), -1);
    EXPECT_EQ(queue_start(&q, 0, 4), -1);
    EXPECT_EQ(queue_start(&q, 4, 0), -1);
    // INT32_MAX elements need one slot more than the int field can hold.
    EXPECT_EQ(queue_start(&q, INT32_MAX, 1), -1);
    EXPECT_EQ(queue_start(&q, 50, 20), 1);
    EXPECT_EQ(q.slots, 51);
}

TEST(QueuePutGet, ArgumentChecksAndFifo)
{
    static queue q{};
    ASSERT_EQ(queue_start(&q, 3, 4), 1);
    uint32_t v = 7;
    EXPECT_EQ(queue_put(nullptr, &v, 4), -1);
    EXPECT_EQ(queue_put(&q, nullptr, 4), -1);
    EXPECT_EQ(queue_put(&q, &v, 5), -1);  // longer than an element
    EXPECT_EQ(queue_get(&q, &v, 5), -1);
    EXPECT_EQ(q.wr, q.rd);                 // nothing was copied in

    // Three fit; wrap the ring a few times to cover the index arithmetic.
    for (uint32_t round = 0; round < 4; ++round) {
        // Three elements per round in 4 slots make the rounds start at index 0, 3, 2 and 1, so the
        // wrap falls in a different place each time.
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t in = round * 10 + i;
            ASSERT_EQ(queue_put(&q, &in, 1), 1);  // a short length still copies all 4 bytes
        }
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t out = 0;
            ASSERT_EQ(queue_get(&q, &out, 4), 1);
            EXPECT_EQ(out, round * 10 + i);
        }
    }
}

TEST(QueueBlocking, CapacityOneBlocksSecondPutAndEmptyGet)
{
    static queue q{};  // outlives a thread that might stay blocked
    ASSERT_EQ(queue_start(&q, 1, sizeof(int)), 1);
    static std::atomic<int> puts;
    // Set by assignment because a static keeps its old value when the test is repeated in one
    // process.
    puts = 0;
    std::thread producer([] {
        for (int i = 1; i <= 2; ++i) {
            queue_put(&q, &i, sizeof i);
            puts.fetch_add(1);
        }
    });
    ASSERT_TRUE(wait_for(puts, 1));
    // Gives a second put that wrongly returned time to be counted. A slow machine can hide that
    // mistake but cannot make a correct queue fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(puts.load(), 1) << "second put did not wait for room";
    int out = 0;
    ASSERT_EQ(queue_get(&q, &out, sizeof out), 1);
    EXPECT_EQ(out, 1);
    bool done = wait_for(puts, 2);
    // Joining a blocked thread would hang, and destroying a joinable std::thread ends the process,
    // so it is detached before FAIL returns.
    if (!done) {
        producer.detach();
        FAIL() << "a get did not release the waiting put";
    }
    producer.join();

    static std::atomic<int> gets;
    gets = 0;
    // Takes the second element, so that the consumer below starts on an empty queue.
    ASSERT_EQ(queue_get(&q, &out, sizeof out), 1);
    EXPECT_EQ(out, 2);
    std::thread consumer([] {
        int v = 0;
        queue_get(&q, &v, sizeof v);
        // Storing the received value lets the wait for 3 check the wake-up and the element
        // together.
        gets.store(v);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gets.load(), 0) << "get on an empty queue returned";
    int three = 3;
    queue_put(&q, &three, sizeof three);
    if (!wait_for(gets, 3)) {
        consumer.detach();
        FAIL() << "a put did not release the waiting get";
    }
    consumer.join();
}

TEST(QueueBlocking, ManyProducersAndConsumersLoseNothing)
{
    // fill repeats the low byte of seq, so an element mixed from two puts can be recognised by its
    // consumer.
    struct Item {
        uint32_t producer;
        uint32_t seq;
        uint8_t fill[12];
    };
    static queue q{};
    // Room for 3 elements among eight threads makes both kinds of waiting likely.
    ASSERT_EQ(queue_start(&q, 3, sizeof(Item)), 1);
    constexpr int k_threads = 4;
    constexpr uint32_t k_each = 2000;
    static std::atomic<int> taken;
    static std::atomic<int> bad;
    static std::atomic<uint64_t> sum;
    taken = 0;
    bad = 0;
    sum = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < k_threads; ++p)
        threads.emplace_back([p] {
            for (uint32_t s = 0; s < k_each; ++s) {
                Item it{static_cast<uint32_t>(p), s, {}};
                std::memset(it.fill, static_cast<int>(s & 0xff), sizeof it.fill);
                queue_put(&q, &it, sizeof it);
            }
        });
    for (int c = 0; c < k_threads; ++c)
        threads.emplace_back([] {
            // Consumers take as many elements as the producers put, 4 * 2000 = 8000, so with a
            // correct queue every thread comes to an end.
            for (uint32_t n = 0; n < k_each; ++n) {
                Item it{};
                queue_get(&q, &it, sizeof it);
                for (uint8_t b : it.fill)
                    if (b != (it.seq & 0xff)) bad.fetch_add(1);
                sum.fetch_add(it.seq);
                taken.fetch_add(1);
            }
        });
    if (!wait_for(taken, k_threads * static_cast<int>(k_each), 60)) {
        for (auto& t : threads) t.detach();
        FAIL() << "queue stalled after " << taken.load() << " elements";
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // One producer's seq values add up to 2000 * 1999 / 2 = 1999000, four give 7996000. The
    // product 3998000 still fits in 32 bits before it is widened.
    EXPECT_EQ(sum.load(), uint64_t{k_threads} * (k_each * (k_each - 1) / 2));
}

TEST(QueueTry, FullAndEmptyAnswerAtOnce)
{
    static queue q{};
    ASSERT_EQ(queue_start(&q, 2, sizeof(int)), 1);
    int v = 1, out = 0;
    EXPECT_EQ(queue_try_put(nullptr, &v, sizeof v), -1);
    EXPECT_EQ(queue_try_get(&q, nullptr, sizeof out), -1);
    // A length of 5 is more than the 4 bytes of an int element.
    EXPECT_EQ(queue_try_put(&q, &v, 5), -1);
    EXPECT_EQ(queue_try_get(&q, &out, sizeof out), 0);  // empty
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(queue_try_put(&q, &i, sizeof i), 1);
    int three = 3;
    EXPECT_EQ(queue_try_put(&q, &three, sizeof three), 0);  // full: refused, nothing overwritten
    EXPECT_EQ(queue_try_get(&q, &out, sizeof out), 1);
    EXPECT_EQ(out, 1);
    // The get has freed one slot, so the value refused before now fits behind the 2.
    EXPECT_EQ(queue_try_put(&q, &three, sizeof three), 1);
    for (int want : {2, 3}) {
        ASSERT_EQ(queue_get(&q, &out, sizeof out), 1);  // the blocking get sees what the try put put
        EXPECT_EQ(out, want);
    }
}

}  // namespace
