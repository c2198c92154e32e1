/*
 * Starts a browser as a child process and turns each request into one JSON command and one awaited
 * reply. The constructor sets up the profile folder, the pipes and the child; after that
 * everything goes through call(), which numbers the command, writes it and lets receive() wait for
 * the same number. open() returns the session that evaluate() and screenshot() must be given. The
 * command counter and the unread bytes are shared without a lock, so calls on one object have to
 * follow one another.
 */
#include "HeadlessBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace serve_test {

namespace {

// Each digit adds 6 bits, and a byte is taken off as soon as 8 are there. For "TW", 19 and 22 give
// 19 * 64 + 22 = 1238 in 12 bits; shifted right by 4 that is 77, 'M', with 4 bits kept for the
// next digit.
std::string base64Decoded(const std::string& text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t digit = digits.find(c);
        // Padding and line breaks are no digits and add no bits; fewer than 8 bits left at the end
        // are dropped.
        if (digit == std::string::npos) continue;
        bits = (bits << 6) | static_cast<unsigned>(digit);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The flags that keep a headless browser quiet and off the network but for the page.
std::vector<std::string> argumentsOf(const std::string& executable, const std::string& profile) {
    std::vector<std::string> args{executable,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile,
                                  "--remote-debugging-pipe"};
    // Its sandbox needs privileges that a root user, here in a namespace, does without.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    return args;
}

}  // namespace

std::string HeadlessBrowser::quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string HeadlessBrowser::find() {
    // When the variable is set it decides alone: if it names nothing executable the result is
    // empty, and PATH is not searched.
    if (const char* chosen = std::getenv("VEXLOR_CHROMIUM"); chosen != nullptr && *chosen != '\0')
        return access(chosen, X_OK) == 0 ? chosen : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The first name is looked for in all folders before the second is tried.
    for (const char* name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        // The last folder has no colon, so its end is the string's size and the next start lies
        // beyond it. For "/usr/bin:/bin" the starts are 0 and 9, then 14 ends the loop at size 13.
        for (size_t end; start <= dirs.size(); start = end + 1) {
            end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return "";
}

HeadlessBrowser::HeadlessBrowser(const std::string& executable) {
    // A writable array, since mkdtemp() replaces the X characters in place.
    char folder[] = "/tmp/vexlor-chromium-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("no profile folder");
    profile_ = folder;
    int toBrowser[2];
    int fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    const std::vector<std::string> args = argumentsOf(executable, profile_);
    // These pointers lead into `args`, which must stay unchanged until execv(). Building them
    // before the fork spares the child any allocation.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the copies: descriptors 3 and 4 reach the browser.
        const int in = fcntl(toBrowser[0], F_DUPFD, 10);
        // Copies from 10 up stay clear of 3 and 4. Otherwise a pipe end that happened to be number
        // 3 or 4 could be closed by the dup2() of the other one.
        const int out = fcntl(fromBrowser[1], F_DUPFD, 10);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0 || dup2(quiet, 1) < 0 ||
            dup2(quiet, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        // _exit() leaves the parent's exit handlers and buffered output alone, which the child has
        // inherited.
        _exit(127);
    }
    // The parent must drop the browser's ends. If it kept the write end of the replies, read()
    // would never report the end after the browser died.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    commands_ = toBrowser[1];
    replies_ = fromBrowser[0];
    if (pid_ < 0) throw std::runtime_error("no fork");
}

HeadlessBrowser::~HeadlessBrowser() {
    try {
        call("Browser.close", "{}");
    } catch (const std::exception&) {
        // Killed below.
    }
    // Waits up to 100 * 50 ms = 5 s for the browser to leave. waitpid() gives 0 while it runs;
    // once it has been collected, the check below gets -1 and no signal goes to a reused process
    // number.
    for (int k = 0; k < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(commands_);
    close(replies_);
    std::error_code ignored;
    // Done after the process has ended, so nothing writes to the folder any more. The error_code
    // form reports failures without throwing, as a destructor needs.
    std::filesystem::remove_all(profile_, ignored);
}

JsonValue HeadlessBrowser::call(const std::string& method, const std::string& params,
                                const std::string& session) {
    const int id = nextId_++;
    // `params` goes in as it is, so callers pass a finished JSON object with its strings already
    // quoted.
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":" + quoted(method) + ",\"params\":" + params;
    if (!session.empty()) message += ",\"sessionId\":" + quoted(session);
    message += "}";
    // The NUL is part of the message on the pipe; the string's own terminator is not counted in
    // size().
    message.push_back('\0');
    for (size_t sent = 0; sent < message.size();) {
        const ssize_t n = write(commands_, message.data() + sent, message.size() - sent);
        if (n <= 0) throw std::runtime_error("the browser took no command");
        sent += static_cast<size_t>(n);
    }
    const JsonValue reply = receive(id);
    if (reply.has("error")) throw std::runtime_error(method + " failed");
    return reply["result"];
}

JsonValue HeadlessBrowser::receive(int id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // One read can bring several messages or part of one. Complete ones are taken off the
        // front, those without the wanted id are dropped, and an unfinished rest stays for the
        // next read or call.
        for (size_t end; (end = pending_.find('\0')) != std::string::npos;) {
            const std::string text = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            const JsonValue message = JsonValue::parse(text);
            if (message.has("id") && message["id"].number() == id) return message;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the browser did not answer");
        pollfd p{replies_, POLLIN, 0};
        // The wait is cut into 200 ms pieces so that the deadline is looked at even when nothing
        // arrives.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(replies_, buffer, sizeof(buffer));
        if (n <= 0) throw std::runtime_error("the browser went away");
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::string HeadlessBrowser::open(const std::string& url, int width, int height) {
    const std::string target =
        call("Target.createTarget", "{\"url\":\"about:blank\"}")["targetId"].string();
    const std::string session = call("Target.attachToTarget", "{\"targetId\":" + quoted(target) +
                                                                  ",\"flatten\":true}")["sessionId"]
                                    .string();
    // The size is set before the navigation, so the page is laid out for it from the start.
    call("Emulation.setDeviceMetricsOverride",
         "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
             ",\"deviceScaleFactor\":1,\"mobile\":false}",
         session);
    // No load event is awaited here. A caller that needs the finished page has to ask for its
    // state through evaluate().
    call("Page.navigate", "{\"url\":" + quoted(url) + "}", session);
    return session;
}

std::string HeadlessBrowser::evaluate(const std::string& session, const std::string& expression) {
    const JsonValue result = call(
        "Runtime.evaluate", "{\"expression\":" + quoted(expression) + ",\"returnByValue\":true}",
        session)["result"];
    // An exception in the page or a result of another type gives an empty string, the same as an
    // expression that yields "".
    if (!result.has("value") || result["value"].kind() != JsonValue::Kind::String) return "";
    return result["value"].string();
}

std::string HeadlessBrowser::screenshot(const std::string& session) {
    return base64Decoded(
        call("Page.captureScreenshot", "{\"format\":\"png\"}", session)["data"].string());
}

}  // namespace serve_test
