#include "web/streams/icecast_feeder.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/net_namespace.h"

using namespace std::chrono_literals;

namespace {

/// A controlled Icecast server with one place.
class SmallIcecast {
  public:
    enum class Way { Takes, Refuses, DoesNotAnswer, DoesNotRead };

    SmallIcecast() { listen(0); }
    ~SmallIcecast() { stop(); }
    SmallIcecast(const SmallIcecast&) = delete;
    SmallIcecast& operator=(const SmallIcecast&) = delete;

    void stop() {
        ended_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close(socket_);
        socket_ = -1;
    }
    /// On the port as before, with nothing received.
    void startAgain() {
        received_.clear();
        listen(port_);
    }
    void hangUp() { hangUp_ = true; }
    std::uint16_t port() const { return port_; }
    std::string received() {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    int connections() const { return connections_; }

    std::atomic<Way> way = Way::Takes;

  private:
    void listen(std::uint16_t port) {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* const any = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(bind(socket_, any, length), 0);
        EXPECT_EQ(::listen(socket_, 4), 0);
        EXPECT_EQ(getsockname(socket_, any, &length), 0);
        port_ = ntohs(address.sin_port);
        ended_ = false;
        thread_ = std::thread([this] { run(); });
    }

    bool readable(int descriptor) {
        pollfd waited = {descriptor, POLLIN, 0};
        return poll(&waited, 1, 10) > 0;
    }

    void run() {
        while (!ended_) {
            if (readable(socket_)) {
                const int client = accept(socket_, nullptr, nullptr);
                ++connections_;
                serve(client);
                close(client);
            }
        }
    }

    void serve(int client) {
        std::string request;
        bool answered = false;
        hangUp_ = false;
        while (!ended_ && !hangUp_) {
            if ((answered && way == Way::DoesNotRead) || !readable(client)) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            char bytes[4096];
            const ssize_t got = recv(client, bytes, sizeof bytes, 0);
            if (got <= 0) {
                return;
            }
            if (answered) {
                const std::lock_guard lock(mutex_);
                received_.append(bytes, static_cast<std::size_t>(got));
                continue;
            }
            request.append(bytes, static_cast<std::size_t>(got));
            if (request.find("\r\n\r\n") == std::string::npos || way == Way::DoesNotAnswer) {
                continue;
            }
            const std::string answer = way == Way::Refuses
                                           ? "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                           : "HTTP/1.0 200 OK\r\n\r\n";
            EXPECT_EQ(send(client, answer.data(), answer.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(answer.size()));
            answered = way != Way::Refuses;
        }
    }

    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> ended_ = false;
    std::atomic<bool> hangUp_ = false;
    std::atomic<int> connections_ = 0;
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

class IcecastFeederTest : public testing::Test {
    const LoopbackNetwork network_;

  protected:
    std::unique_ptr<vxweb::IcecastFeeder> feeder() {
        const std::string url =
            "http://source:topsecret@127.0.0.1:" + std::to_string(server_.port()) +
            "/velantrix.ogg";
        const auto target = std::get<vxweb::IcecastTarget>(vxweb::parseIcecastUrl(url, nullptr));
        return std::make_unique<vxweb::IcecastFeeder>(target, "Kitchen", [this](const auto& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }

    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    /// True once it is, false after a long time.
    static bool wait(const std::function<bool()>& condition) {
        for (int i = 0; i < 3000 && !condition(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    bool linesReach(std::size_t count) {
        return wait([&] { return lines().size() >= count; });
    }

    bool serverHears(const std::string& text) {
        return wait([&] { return server_.received().find(text) != std::string::npos; });
    }

    static vxweb::Chunk chunk(const std::string& text) {
        return std::make_shared<const std::string>(text);
    }

    std::string name() const { return "127.0.0.1:" + std::to_string(server_.port()); }

    SmallIcecast server_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST_F(IcecastFeederTest, TheServerGetsTheHeaderAndThenWhatIsEmitted) {
    const auto fed = feeder();
    fed->start("HEADER");
    ASSERT_TRUE(linesReach(1));
    EXPECT_EQ(lines()[0], "sending to Icecast " + name() + "/velantrix.ogg");
    ASSERT_TRUE(serverHears("HEADER"));
    fed->push(chunk("one"));
    fed->push(chunk("two"));
    ASSERT_TRUE(serverHears("two"));
    EXPECT_EQ(server_.received(), "HEADERonetwo");
}

TEST_F(IcecastFeederTest, AfterARestartOfTheServerEachStateIsToldOnceAndTheStreamBeginsAnew) {
    const auto fed = feeder();
    fed->start("HEADER");
    ASSERT_TRUE(serverHears("HEADER"));
    server_.stop();
    ASSERT_TRUE(wait([&] {
        fed->push(chunk("lost"));
        return lines().size() >= 2;
    }));
    std::this_thread::sleep_for(1s);  // More attempts fail.
    server_.startAgain();
    ASSERT_TRUE(serverHears("HEADER"));
    fed->push(chunk("again"));
    ASSERT_TRUE(serverHears("again"));
    EXPECT_EQ(server_.received(), "HEADERagain");
    const auto all = lines();
    EXPECT_EQ(all.front(), "sending to Icecast " + name() + "/velantrix.ogg");
    EXPECT_EQ(all.back(), all.front());
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_NE(all[i], all[i - 1]);
        EXPECT_EQ(all[i].find("secret"), std::string::npos);
    }
}

TEST_F(IcecastFeederTest, ARefusalIsToldWithoutThePassword) {
    server_.way = SmallIcecast::Way::Refuses;
    const auto fed = feeder();
    fed->start("HEADER");
    ASSERT_TRUE(linesReach(1));
    EXPECT_EQ(lines()[0],
              "cannot send to Icecast " + name() + "/velantrix.ogg: the stream was refused");
    ASSERT_TRUE(wait([&] { return server_.connections() >= 3; }));
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(IcecastFeederTest, AServerThatDoesNotReadLosesTheOldestAndHoldsNobodyUp) {
    const auto fed = feeder();
    fed->start("HEADER");
    ASSERT_TRUE(serverHears("HEADER"));
    server_.way = SmallIcecast::Way::DoesNotRead;
    std::this_thread::sleep_for(50ms);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        fed->push(chunk(std::string(4096, 'x')));
    }
    fed->push(chunk("newest"));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    server_.way = SmallIcecast::Way::Takes;
    ASSERT_TRUE(serverHears("newest"));
    EXPECT_LT(server_.received().size(), 16u << 20);
}

TEST_F(IcecastFeederTest, NothingIsKeptForAServerThatIsAway) {
    server_.way = SmallIcecast::Way::Refuses;
    const auto fed = feeder();
    fed->start("HEADER");
    fed->push(chunk("old"));
    ASSERT_TRUE(linesReach(1));
    server_.way = SmallIcecast::Way::Takes;
    ASSERT_TRUE(serverHears("HEADER"));
    fed->push(chunk("new"));
    ASSERT_TRUE(serverHears("new"));
    EXPECT_EQ(server_.received(), "HEADERnew");
}

TEST_F(IcecastFeederTest, EndsSoonWhileTheServerDoesNotAnswer) {
    server_.way = SmallIcecast::Way::DoesNotAnswer;
    auto fed = feeder();
    fed->start("HEADER");
    ASSERT_TRUE(wait([&] { return server_.connections() >= 1; }));
    const auto begin = std::chrono::steady_clock::now();
    fed.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    const std::size_t told = lines().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lines().size(), told);
}
