/*
 * Carries out the bridge command: it turns the command line into the settings of a BridgeLoop,
 * then drives that loop until a stop signal comes. The option readers are static and independent
 * of each other, and each throws a UsageError on a value it can't accept. settingsOf calls them in
 * a fixed order, because a shard changes both the hosts in the plan and the node id that later
 * settings are built from. run opens the Session and creates the pollers only after those settings
 * are complete. The pollers are shared by the loop and, when it is built in and asked for, the web
 * view, so run also fixes the order in which they are taken down.
 */
#include "BridgeCommand.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "BridgeLoop.h"
#include "PollPlan.h"
#include "Session.h"
#include "SparkplugNode.h"
#include "StopSignal.h"
#include "UsageError.h"
#ifdef VEXLOR_HAVE_SERVE
#include "ServeCommand.h"
#include "WebRoutes.h"
#include "WebServer.h"
#endif

namespace VexlorCli {

namespace {

// What the store of a broker outage holds by default.
constexpr size_t defaultStoreBytes = size_t{64} << 20;

// A Sparkplug id: no '/', '+' or '#', not empty.
bool isSparkplugId(const std::string& id) {
    // The id becomes one level of an MQTT topic: a '/' would split it into two levels, and '+' and
    // '#' are the wildcards of subscriptions.
    return !id.empty() && id.find_first_of("/+#") == std::string::npos;
}

}  // namespace

std::string BridgeCommand::usage() const {
    return "Usage: vexlor bridge FILE HOST... --broker mqtt[s]://HOST[:PORT] --group GROUP\n"
           "                     --node NODE [--interval S] [--blocks A,B] [--devices L,M]\n"
           "                     [--ca F [--cert F --key F]] [--password-file F]\n"
           "                     [--log TOPICS] [--timeout S]\n"
           "                     [--reconnect D] [--rack N] [--slot N] [--s7-engine E]\n"
           "                     [--modbus-transactions N]\n"
           "Polls the readable blocks of the controllers HOST... described by the parameter\n"
           "file FILE and publishes them on the MQTT broker as the Sparkplug B edge node\n"
           "spBv1.0/GROUP/.../NODE: one device per controller, named HOST (or HOST:PORT)\n"
           "with '/', '+' and '#' made '_'; its birth (DBIRTH) with every register as the\n"
           "metric DEVICE/BLOCK/REGISTER once its link is open, its changed values (DDATA)\n"
           "after every poll, its death (DDEATH) when the link is lost. The node's death\n"
           "(NDEATH) is the session's will. Runs until SIGINT or SIGTERM.\n"
           "  --broker URL        mqtt://HOST[:PORT] (port 1883 by default), or\n"
           "                      mqtts://HOST[:PORT] over TLS (port 8883)\n"
           "  --ca FILE           TLS: the CA that signed the broker's certificate\n"
           "  --cert F --key F    TLS: this client's certificate and key, when asked for\n"
           "  --group GROUP       the Sparkplug group id\n"
           "  --node NODE         the edge node id\n"
           "  --password-file F   the broker login: the user name on the first line, the\n"
           "                      password on the second (never on the command line)\n"
           "  --deadband D        a float changed by at most D (or D% of its last value, as\n"
           "                      5%) is not published; other values on any change\n"
           "  --report-all S      every metric at least every S seconds\n"
           "  --shard K/N         publish only the controllers of shard K (0 to N-1) of N, as\n"
           "                      the node NODE-K: N instances with the same arguments\n"
           "                      publish every controller once\n"
           "  --store DIR         keep those changes in DIR too, for a restart of the bridge\n"
           "  --store-max SIZE    the changes kept while the broker is unreachable, at most\n"
           "                      SIZE bytes (K, M, G; default 64M), the oldest dropped\n"
           "                      first; published after the reconnect as historical\n"
           "  --primary-host ID   publish only while the host application ID says online\n"
           "                      (its STATE, spBv1.0/STATE/ID); meanwhile keep the changes\n"
#ifdef VEXLOR_HAVE_SERVE
           "  --listen ADDR:PORT  serve the web view and /metrics of vexlor serve there too\n"
#endif
           "  --allow-writes      carry out DCMD writes of metrics to their registers\n"
           "                      (without it every DCMD is refused)\n"
           "NCMD Node Control/Rebirth publishes every birth again.\n" +
           std::string(PollPlan::usage) +
           "  --log TOPICS        library log topics on standard error, e.g. ERROR,COMM\n" +
           std::string(Session::linkUsage);
}

// The flag beside each name says whether the option takes a value. PollPlan's options come first
// and Session adds the link options last, the same split as in the usage text.
std::vector<CommandLine::Option> BridgeCommand::options() const {
    std::vector<CommandLine::Option> own = PollPlan::options();
    for (const char* name :
         {"--broker", "--group", "--node", "--password-file", "--deadband", "--report-all",
          "--shard", "--store-max", "--primary-host", "--ca", "--cert", "--key", "--store"})
        own.push_back({name, true});
    own.push_back({"--allow-writes", false});
#ifdef VEXLOR_HAVE_SERVE
    // Known only where the web server is built in, under the same condition as its usage lines and
    // the code in run that reads it.
    own.push_back({"--listen", true});
#endif
    own.push_back({Session::logOption, true});
    return Session::withLinkOptions(own);
}

// Without either option the Reporting keeps its own defaults. For example, "5%" gives percent true
// and deadband 5, while "0.5" gives percent false and deadband 0.5.
SparkplugNode::Reporting BridgeCommand::reportingOf(const CommandLine& line) {
    SparkplugNode::Reporting reporting;
    if (const auto band = line.value("--deadband")) {
        std::string text = *band;
        reporting.percent = !text.empty() && text.back() == '%';
        // The sign has to go before the parse, as the check below wants the number to reach the
        // end of the text. A lone "%" leaves an empty text, which is refused there.
        if (reporting.percent) text.pop_back();
        char* end = nullptr;
        reporting.deadband = std::strtod(text.c_str(), &end);
        // strtod also accepts "nan" and "inf" and turns an overflow into infinity. The negated
        // comparison refuses NaN along with negative numbers, since NaN >= 0 is false; isinf
        // refuses the rest. Comparing end with the end of the text refuses trailing characters, as
        // in "5x".
        if (text.empty() || end != text.c_str() + text.size() || !(reporting.deadband >= 0) ||
            std::isinf(reporting.deadband))
            throw UsageError(
                line.command(),
                "--deadband takes an amount or a percentage, e.g. 0.5 or 5%, not '" + *band + "'");
    }
    if (line.has("--report-all"))
        reporting.reportAllSeconds = Session::secondsOf(line, "--report-all");
    return reporting;
}

std::optional<std::pair<uint32_t, uint32_t>> BridgeCommand::shardOf(const CommandLine& line) {
    const auto text = line.value("--shard");
    if (!text) return std::nullopt;
    const size_t slash = text->find('/');
    // With no slash, substr(0, npos) yields the whole text as K, and N stays empty, which the
    // check below refuses.
    const std::string k = text->substr(0, slash);
    const std::string n = slash == std::string::npos ? "" : text->substr(slash + 1);
    const auto plain = [](const std::string& s) {
        // Digits only, and at most six of them, so that std::stoul can neither throw nor give a
        // value too large for uint32_t.
        return !s.empty() && s.size() <= 6 &&
               s.find_first_not_of("0123456789") == std::string::npos;
    };
    // The two plain tests must come first, since std::stoul throws on an empty or non-numeric
    // text. "2/3" passes; "3/3" and "0/0" are refused.
    if (!plain(k) || !plain(n) || std::stoul(n) == 0 || std::stoul(k) >= std::stoul(n))
        throw UsageError(line.command(),
                         "--shard takes K/N, K from 0 to N-1, e.g. 0/3, not '" + *text + "'");
    return std::make_pair(static_cast<uint32_t>(std::stoul(k)),
                          static_cast<uint32_t>(std::stoul(n)));
}

// The suffix is a power of 1024 and must be a capital letter: "64M" becomes the digits "64" and
// the unit 1048576, 67108864 bytes, which equals the default. A number without a suffix counts
// bytes.
size_t BridgeCommand::storeBytesOf(const CommandLine& line) {
    const auto text = line.value("--store-max");
    if (!text) return defaultStoreBytes;
    std::string digits = *text;
    size_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M' || digits.back() == 'G')) {
        unit = digits.back() == 'K'   ? size_t{1} << 10
               : digits.back() == 'M' ? size_t{1} << 20
                                      : size_t{1} << 30;
        digits.pop_back();
    }
    // Nine digits at most keep the product in range: 999999999 times 2^30 is about 1.07e18, which
    // fits a 64-bit size_t. Zero is refused, with or without a suffix.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoull(digits) == 0)
        throw UsageError(line.command(), "--store-max takes a size, e.g. 64M, not '" + *text + "'");
    return static_cast<size_t>(std::stoull(digits)) * unit;
}

BridgeCommand::Identity BridgeCommand::identityOf(const CommandLine& line) {
    Identity identity;
    // Both ids are required and checked alike; the option's name picks the field that gets the
    // value.
    for (const char* option : {"--group", "--node"}) {
        const auto value = line.value(option);
        if (!value) throw UsageError(line.command(), std::string("expects ") + option);
        if (!isSparkplugId(*value))
            throw UsageError(line.command(), std::string(option) +
                                                 " takes a name without '/', '+' or '#', not '" +
                                                 *value + "'");
        (std::string(option) == "--group" ? identity.group : identity.node) = *value;
    }
    return identity;
}

MqttClient::Settings BridgeCommand::brokerOf(const CommandLine& line, const Identity& identity) {
    const auto url = line.value("--broker");
    if (!url) throw UsageError(line.command(), "expects --broker mqtt://HOST[:PORT]");
    // rfind with position 0 can only match at the start, so this is a prefix test.
    const bool tls = url->rfind("mqtts://", 0) == 0;
    const std::string scheme = tls ? "mqtts://" : "mqtt://";
    // Any other scheme leaves rest empty, hence host too, and so falls into the same error as a
    // missing host.
    const std::string rest = url->rfind(scheme, 0) == 0 ? url->substr(scheme.size()) : "";
    const size_t colon = rest.rfind(':');
    const std::string host = rest.substr(0, colon);
    const std::string port =
        colon == std::string::npos ? (tls ? "8883" : "1883") : rest.substr(colon + 1);
    // The length and digit tests guard std::stoul from throwing, and the upper bound makes the
    // cast to uint16_t below lossless.
    const bool portOk = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos &&
                        std::stoul(port) > 0 && std::stoul(port) <= 65535;
    if (host.empty() || host.find('/') != std::string::npos || !portOk)
        throw UsageError(line.command(),
                         "--broker takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], e.g. "
                         "mqtt://127.0.0.1:1883, not '" +
                             *url + "'");
    MqttClient::Settings settings;
    settings.host = host;
    settings.port = static_cast<uint16_t>(std::stoul(port));
    // An MQTT broker ends an existing session when another client connects with the same id. The
    // node passed in already carries the shard's suffix, so the instances of a sharded bridge get
    // different ids.
    settings.clientId = "vexlor-bridge-" + identity.group + "-" + identity.node;
    readLogin(line, settings);
    readTls(line, tls, settings);
    return settings;
}

void BridgeCommand::readTls(const CommandLine& line, bool tls, MqttClient::Settings& settings) {
    const bool given = line.has("--ca") || line.has("--cert") || line.has("--key");
    if (!tls) {
        if (given) throw UsageError(line.command(), "--ca, --cert and --key go with mqtts://");
        return;
    }
    if (!line.has("--ca")) throw UsageError(line.command(), "mqtts:// expects --ca FILE");
    if (line.has("--cert") != line.has("--key"))
        throw UsageError(line.command(), "--cert and --key go together");
    for (const char* option : {"--ca", "--cert", "--key"}) {
        const auto file = line.value(option);
        // Tested at the start, so that a wrong path is a usage error and not a failed connection
        // later on.
        if (file && access(file->c_str(), R_OK) != 0)
            throw UsageError(line.command(),
                             std::string(option) + " " + *file + ": cannot be read");
    }
    // Dereferenced without a test because a missing --ca was refused above. caFile is filled only
    // for TLS, and run relies on that when it prints the broker's scheme.
    settings.caFile = *line.value("--ca");
    settings.certFile = line.value("--cert").value_or("");
    settings.keyFile = line.value("--key").value_or("");
}

// The login stays off the command line, where every user of the machine could read it.
void BridgeCommand::readLogin(const CommandLine& line, MqttClient::Settings& settings) {
    const auto file = line.value("--password-file");
    if (!file) return;
    std::ifstream in(*file);
    // The second line must exist but may be empty, which gives an empty password; a file that ends
    // after the user name is refused.
    if (!in || !std::getline(in, settings.username) || !std::getline(in, settings.password) ||
        settings.username.empty())
        throw UsageError(line.command(),
                         "--password-file " + *file + ": a user name and a password on two lines");
}

// Every option is checked before the library is asked anything.
BridgeLoop::Settings BridgeCommand::settingsOf(const CommandLine& line, PollPlan& plan) {
    BridgeLoop::Settings settings;
    Identity identity = identityOf(line);
    if (const auto shard = shardOf(line)) {
        // The shard is computed from the device id, not from the raw host, and depends on nothing
        // but that id and N. Instances given the same N therefore agree on who has which
        // controller without talking to each other.
        plan.keepHosts([&](const std::string& host) {
            return SparkplugNode::shardOf(SparkplugNode::deviceIdOf(host), shard->second) ==
                   shard->first;
        });
        // Must come before brokerOf, settings.node and the store's file name, which all use the
        // node id: with --node line --shard 1/3 they all see "line-1".
        identity.node += "-" + std::to_string(shard->first);
    }
    settings.broker = brokerOf(line, identity);
    settings.group = identity.group;
    settings.node = identity.node;
    // Read after keepHosts, so only this shard's controllers become devices. BridgeLoop::tick
    // matches pollers and devices by index, so this list must keep the order of the plan's
    // pollers.
    for (const std::string& host : plan.hosts())
        settings.deviceIds.push_back(SparkplugNode::deviceIdOf(host));
    settings.reporting = reportingOf(line);
    settings.allowWrites = line.has("--allow-writes");
    settings.storeBytes = storeBytesOf(line);
    if (const auto dir = line.value("--store")) {
        // Creating a file in a folder takes both write and search permission on it.
        if (access(dir->c_str(), W_OK | X_OK) != 0)
            throw UsageError(line.command(), "--store " + *dir + ": not a folder to write in");
        // Group and node are in the name so that bridges sharing DIR keep separate files. Neither
        // id can contain a '/', so the file stays directly in DIR.
        settings.storeFile = *dir + "/" + identity.group + "-" + identity.node + ".store";
    }
    if (const auto host = line.value("--primary-host")) {
        // The same rule as for the group and node ids, as this name becomes the last level of the
        // STATE topic that the loop subscribes to.
        if (host->empty() || host->find_first_of("/+#") != std::string::npos)
            throw UsageError(
                line.command(),
                "--primary-host takes a name without '/', '+' or '#', not '" + *host + "'");
        settings.primaryHost = *host;
    }
    return settings;
}

int BridgeCommand::run(const CommandLine& line) {
    PollPlan plan(line);
    const BridgeLoop::Settings settings = settingsOf(line, plan);
#ifdef VEXLOR_HAVE_SERVE
    // Parsed before the Session exists, so that a bad address is reported before any controller is
    // involved.
    const std::optional<ServeCommand::Listen> listen =
        line.has("--listen") ? std::optional(ServeCommand::listenOf(line)) : std::nullopt;
#endif
    Session session(line);
    std::vector<std::unique_ptr<ControllerPoller>> pollers = plan.pollers(session);
#ifdef VEXLOR_HAVE_SERVE
    std::unique_ptr<WebServer> web;
    if (listen) {
        web = std::make_unique<WebServer>(listen->address, listen->port,
                                          WebRoutes(pollers, plan.interval()));
        std::cout << "vexlor bridge: serving http://" << listen->address << ":" << web->port()
                  << "/" << std::endl;
    }
#endif
    // The loop copies the settings but keeps a reference to the pollers vector, which therefore
    // has to outlive it and keep its order.
    BridgeLoop loop(settings, pollers);
    const StopSignal stop;
    loop.start();
    std::cout << "vexlor bridge: edge node spBv1.0/" << settings.group << "/" << settings.node
              << " on " << (settings.broker.caFile.empty() ? "mqtt://" : "mqtts://")
              << settings.broker.host << ":" << settings.broker.port << " for";
    for (const std::string& id : settings.deviceIds) std::cout << " " << id;
    std::cout << ", every " << plan.interval() << " s" << std::endl;
    while (StopSignal::sleepFor(std::chrono::duration<double>(plan.interval()))) loop.tick();
    // Comes before the teardown below: the node's death has to be published while the client is
    // still connected, since a clean disconnect does not trigger the will.
    loop.stop();
    // The pollers end first (a write they still hold refers to the loop's commands), after
    // the web view, which reads them.
#ifdef VEXLOR_HAVE_SERVE
    web.reset();
#endif
    // Cleared by hand because locals are destroyed in reverse order: the loop, declared after the
    // pollers, would otherwise go first. The vector itself remains, empty, so the loop's reference
    // stays valid.
    pollers.clear();
    return 0;
}

}  // namespace VexlorCli
