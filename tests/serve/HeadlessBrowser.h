#ifndef VEXLOR_TESTS_SERVE_HEADLESSBROWSER_H
#define VEXLOR_TESTS_SERVE_HEADLESSBROWSER_H

#include <sys/types.h>

#include <string>

#include "JsonValue.h"

namespace serve_test {

// Headless Chromium driven through its DevTools protocol over a pipe
// (--remote-debugging-pipe: commands on descriptor 3, replies on 4, each message
// ended by a NUL byte), with an empty profile of its own. Every call has a deadline;
// the browser is closed, or killed, with the object.
class HeadlessBrowser {
public:
    // The browser to run: $VEXLOR_CHROMIUM, else chromium or chromium-browser on PATH;
    // empty when there is none.
    static std::string find();

    explicit HeadlessBrowser(const std::string& executable);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Opens a page of this size; returns its session.
    std::string open(const std::string& url, int width = 1280, int height = 900);
    // The value of a JavaScript expression in the page, which must give a string.
    std::string evaluate(const std::string& session, const std::string& expression);
    // A PNG image of the page as it is shown.
    std::string screenshot(const std::string& session);

    // A JSON string, which is a JavaScript string literal too.
    static std::string quoted(const std::string& text);

private:
    JsonValue call(const std::string& method, const std::string& params,
                   const std::string& session = "");
    JsonValue receive(int id);

    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
    std::string profile_;
    std::string pending_;
    int nextId_ = 1;
};

}  // namespace serve_test

#endif
