#include "web/streams/icecast_target.h"

#include <gtest/gtest.h>

using vxweb::IcecastTarget;
using vxweb::parseIcecastUrl;

namespace {

IcecastTarget target(const std::string& url, const char* password = nullptr) {
    const auto result = parseIcecastUrl(url, password);
    const auto* const found = std::get_if<IcecastTarget>(&result);
    EXPECT_NE(found, nullptr) << url << ": " << std::get<std::string>(result);
    return found != nullptr ? *found : IcecastTarget{};
}

std::string refusal(const std::string& url, const char* password = "word") {
    const auto result = parseIcecastUrl(url, password);
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

}  // namespace

TEST(IcecastUrl, NamesHostPortMountUserAndPassword) {
    const auto found = target("http://dj:se%40cret@radio.example:8001/house/velantrix.ogg");
    EXPECT_EQ(found.host, "radio.example");
    EXPECT_EQ(found.port, 8001);
    EXPECT_EQ(found.mount, "/house/velantrix.ogg");
    EXPECT_EQ(found.user, "dj");
    EXPECT_EQ(found.password, "se@cret");
    EXPECT_FALSE(found.tls);
    EXPECT_EQ(found.name(), "radio.example:8001/house/velantrix.ogg");
}

TEST(IcecastUrl, LeavesOutWhatIsUsual) {
    const auto found = target("https://[fe80::1]/a.ogg", "word");
    EXPECT_EQ(found.host, "fe80::1");
    EXPECT_EQ(found.port, 8000);
    EXPECT_EQ(found.user, "source");
    EXPECT_EQ(found.password, "word");
    EXPECT_TRUE(found.tls);
    EXPECT_EQ(found.name(), "[fe80::1]:8000/a.ogg");
}

TEST(IcecastUrl, ThePasswordInTheAddressCountsMore) {
    EXPECT_EQ(target("http://source:mine@host/a.ogg", "other").password, "mine");
    EXPECT_EQ(target("http://source@host/a.ogg", "other").password, "other");
}

TEST(IcecastUrl, WhatIsUnfitIsRefusedInWordsWithoutThePassword) {
    for (const char* const url : {"",
                                  "host",
                                  "ftp://source:topsecret@host/a.ogg",
                                  "http://",
                                  "http:///a.ogg",
                                  "http://source:topsecret@host",
                                  "http://source:topsecret@host/",
                                  "http://source:topsecret@host:0/a.ogg",
                                  "http://source:topsecret@host:70000/a.ogg",
                                  "http://source:topsecret@host:80x/a.ogg",
                                  "http://source:topsecret@[::1/a.ogg",
                                  "http://source:topsecret@[::1]8000/a.ogg",
                                  "http://:topsecret@host/a.ogg",
                                  "http://source:topsecret%4@host/a.ogg",
                                  "http://source:topsecret%zz@host/a.ogg",
                                  "http://source:topsecret%0A@host/a.ogg",
                                  "http://source:top/secret@host/a.ogg",
                                  "http://source:topsecret@ho st/a.ogg",
                                  "http://source:topsecret@host/a b",
                                  "http://source:topsecret@host/a.ogg?x",
                                  "http://source:topsecret@host/a\r\nX: y"}) {
        const std::string sentence = refusal(url);
        EXPECT_NE(sentence, "") << url;
        EXPECT_EQ(sentence.find("secret"), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find('\n'), std::string::npos);
    }
}

TEST(IcecastUrl, WithoutAPasswordTheSentenceSaysHowToSetOne) {
    for (const char* const none : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_NE(refusal("http://source@host/a.ogg", none).find("VELANTRIX_ICECAST_PASSWORD"),
                  std::string::npos);
    }
}

TEST(Arguments, UsersAndPasswordsAreTakenOutOfTheProcessList) {
    std::string texts[] = {"velantrix-web",
                           "--icecast",
                           "http://source:top/se@cret@host:8000/a.ogg",
                           "--icecast=https://dj:topsecret@host/b.ogg",
                           "--title=at home",
                           "source:topsecret@host",
                           "--icecast=source:topsecret@host",
                           "@"};
    std::vector<char*> arguments;
    for (std::string& text : texts) {
        arguments.push_back(text.data());
    }
    const auto taken = vxweb::takeArguments(static_cast<int>(arguments.size()), arguments.data());
    EXPECT_EQ(taken.size(), 7u);
    EXPECT_EQ(taken[1], "http://source:top/se@cret@host:8000/a.ogg");
    EXPECT_EQ(taken[2], "--icecast=https://dj:topsecret@host/b.ogg");
    EXPECT_EQ(texts[2], "http://xxxxxxxxxxxxxxxxxx@host:8000/a.ogg");
    EXPECT_EQ(texts[3], "--icecast=https://xxxxxxxxxxxx@host/b.ogg");
    EXPECT_EQ(texts[4], "--title=at home");
    EXPECT_EQ(texts[5], "xxxxxxxxxxxxxxxx@host");
    EXPECT_EQ(texts[6], "--icecast=xxxxxxxxxxxxxxxx@host");
    EXPECT_EQ(texts[7], "@");
}
