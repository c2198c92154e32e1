#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/utility/ElementXML.h>
#include <vexlor/interface/utility/VexlorException.h>
#include <vexlor/interface/utility/XMLParser.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

using namespace Vexlor;
using testing::HasSubstr;

namespace {

std::string fixture(const std::string& name) {
    return std::string(VEXLOR_TEST_DATA_DIR) + "/xml/" + name;
}

// The message of the VexlorException that `action` raises ("" if none).
std::string raisedText(const std::function<void()>& action) {
    // An exception of another type is not caught here and fails the case. An action that does not
    // throw gives "", which then differs from the expected message.
    try {
        action();
    } catch (const VexlorException& ex) {
        EXPECT_EQ(ex.getCode(), UNEXPECTED_ERROR);
        EXPECT_EQ(ex.getCategory(), CLIENT_SYSTEM_FAULT);
        return ex.getMessage();
    }
    return "";
}

// Runs first and before any init, so the reader is still uninitialised here
// (CTest runs each case in a process of its own as well).
TEST(XmlReaderBeforeInit, RefusesToBeBuilt) {
    EXPECT_EQ(raisedText([] { XMLParser reader(fixture("elements.xml"), true); }),
              "Vexlor XML-Parser needs to be initialized before usage!");
}

class XmlReaderTest : public testing::Test {
protected:
    // googletest runs this once per suite. XmlReaderTextTest inherits it, so init() is called
    // again when both suites share a process.
    static void SetUpTestSuite() { XMLParser::init(); }

    // A file of the case's own, removed when the case ends.
    std::string writeFile(const std::string& text) {
        // The name is made on the first call and kept, so a later call rewrites the same file and
        // a reader built on its path meets the new text.
        if (scratch_.empty()) {
            char name[] = "/tmp/vexlor-xml-XXXXXX";
            const int fd = mkstemp(name);
            // Only the unique name is wanted; mkstemp has already created the file, and the stream
            // below opens it again.
            if (fd >= 0) close(fd);
            scratch_ = name;
        }
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(scratch_, std::ios::trunc) << text;
        return scratch_;
    }
    void TearDown() override {
        if (!scratch_.empty()) std::remove(scratch_.c_str());
    }

private:
    std::string scratch_;
};

TEST_F(XmlReaderTest, MissingFileIsFoundAtConstructionOnlyWhenAsked) {
    const std::string missing = fixture("missing.xml");
    EXPECT_EQ(raisedText([&] { XMLParser reader(missing, true); }),
              "The Parameter File " + missing + " was not found");

    const XMLParser reader(missing, false);
    EXPECT_EQ(raisedText([&] { reader.getElementsFromXPath("/Root"); }),
              "The Parameter File " + missing + " could not be parsed: the file cannot be read");
}

TEST_F(XmlReaderTest, NotWellFormedFileFailsEveryQuery) {
    const std::string path = fixture("not-wellformed.xml");
    const XMLParser reader(path, true);  // exists: construction succeeds
    // Every way of reading tells where and why, as libxml2 says it.
    const std::string expected = "The Parameter File " + path +
                                 " could not be parsed: line 4, column 8: Opening and ending tag "
                                 "mismatch: Block line 3 and Root";
    EXPECT_EQ(raisedText([&] { reader.getElementsFromXPath("/Root"); }), expected);
    EXPECT_EQ(raisedText([&] { reader.getFirstElementFromXPath("/Root"); }), expected);
    EXPECT_EQ(raisedText([&] { reader.readDocument(); }), expected);
}

// A query without a match returns an empty optional; the two variants raise instead and quote the
// expression.
TEST_F(XmlReaderTest, NoMatchIsAbsentOrRaisesWithTheExpression) {
    const XMLParser reader(fixture("elements.xml"), true);
    EXPECT_FALSE(reader.getElementsFromXPath("/Root/Nothing").has_value());
    const std::string expected = "The xpathExpression: '/Root/Nothing' did not find a match";
    EXPECT_EQ(raisedText([&] { reader.getElementsFromXPath_throwIfEmpty("/Root/Nothing"); }),
              expected);
    EXPECT_EQ(raisedText([&] { reader.getFirstElementFromXPath("/Root/Nothing"); }), expected);

    // Bad syntax and non-node results are no match either, not a failure.
    testing::internal::CaptureStderr();  // libxml2 reports the syntax error there
    EXPECT_FALSE(reader.getElementsFromXPath("//[").has_value());
    testing::internal::GetCapturedStderr();
    // count() yields a number, not a node set, so there are no elements to return.
    EXPECT_FALSE(reader.getElementsFromXPath("count(/Root/Text)").has_value());
}

TEST_F(XmlReaderTest, AttributesAndChildElementsInDocumentOrder) {
    const XMLParser reader(fixture("elements.xml"), true);
    const ElementXMLVector blocks = reader.getElementsFromXPath_throwIfEmpty("/Root/Block");
    ASSERT_EQ(blocks.size(), 1u);
    const ElementXML& block = *blocks.front();
    EXPECT_EQ(block.name_, "Block");

    ASSERT_EQ(block.attributeList_.size(), 3u);
    const char* const names[] = {"name", "mode", "size"};
    const char* const values[] = {"Acq", "read-only", "12"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(block.attributeList_[i]->name_, names[i]);
        EXPECT_EQ(block.attributeList_[i]->value_, values[i]);
    }
    // Comments and blank text between the registers are not children.
    ASSERT_EQ(block.childList_.size(), 2u);
    EXPECT_EQ(block.childList_[0]->name_, "Register");
    EXPECT_EQ(block.childList_[0]->getAttribute("name"), "r1");
    EXPECT_EQ(block.childList_[1]->getAttribute("name"), "r2");

    const ElementXMLVector texts = reader.getElementsFromXPath_throwIfEmpty("/Root/Text");
    ASSERT_EQ(texts.size(), 4u);
    // The id equals index + 1 only if the nodes come in document order.
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i]->getAttribute("id"), std::to_string(i + 1));
}

struct TextCase {
    const char* xpath;
    const char* value;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.xpath; }

class XmlReaderTextTest : public XmlReaderTest, public testing::WithParamInterface<TextCase> {};

// Each line feed goes with the one character after it; entities are replaced.
TEST_P(XmlReaderTextTest, ValueIsOwnTextWithLineFeedsTrimmed) {
    const XMLParser reader(fixture("elements.xml"), true);
    EXPECT_EQ(reader.getFirstElementFromXPath(GetParam().xpath).value_, GetParam().value);
}

// In "x\n\ny" the first line feed takes the second with it, leaving xy. In "\n\t\tDeep\n\t" the
// first line feed takes one of the two tabs and the last one takes the tab after it, so a single
// tab stays before Deep.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlReaderTextTest,
    testing::Values(TextCase{"/Root/Block/Register[@name='r1']", "Acq"},  // "\n\tAcq"
                    TextCase{"/Root/Block/Register[@name='r2']", "Acq"},  // "Acq\n"
                    TextCase{"/Root/Text[@id='1']", "xy"},                // "x\n\ny"
                    TextCase{"/Root/Text[@id='2']", "\tDeep"},            // "\n\t\tDeep\n\t"
                    TextCase{"/Root/Text[@id='3']", "A&B <c>"},
                    TextCase{"/Root/Text[@id='4']", ""}));

TEST_F(XmlReaderTest, AttributeNamesAreCaseSensitive) {
    const XMLParser reader(fixture("elements.xml"), true);
    const ElementXML block = reader.getFirstElementFromXPath("/Root/Block");
    EXPECT_TRUE(block.hasAttribute("name"));
    EXPECT_FALSE(block.hasAttribute("Name"));
    // getAttribute() raises on an absent name and tells the element and its line, so a caller with
    // an optional attribute asks hasAttribute() first.
    EXPECT_EQ(raisedText([&] { block.getAttribute("Name"); }),
              "The XML Attribute Name was not found (element Block at line 3)");
    EXPECT_EQ(reader.getFirstElementFromXPath("/Root/Text[@id='4']").getAttribute("note"), "a & b");
}

TEST_F(XmlReaderTest, CopiesShareTheirChildren) {
    const XMLParser reader(fixture("elements.xml"), true);
    ElementXML first = reader.getFirstElementFromXPath("/Root/Block");  // outlives the query
    ElementXML copy = first;
    // childList_ holds pointers, so this write through copy shows in first as well; name_ belongs
    // to each copy and differs after the next line.
    copy.childList_[0]->value_ = "changed";
    copy.name_ = "Other";
    EXPECT_EQ(first.childList_[0]->value_, "changed");
    EXPECT_EQ(first.name_, "Block");
    EXPECT_EQ(first.childList_[1]->value_, "Acq");
}

// The file is parsed anew for each query: one match at first, two after the rewrite, and a parse
// failure once the end tags are missing.
TEST_F(XmlReaderTest, EveryQuerySeesTheFileAsItIsNow) {
    const XMLParser reader(writeFile("<Root><A v='1'/></Root>"), true);
    EXPECT_EQ(reader.getFirstElementFromXPath("/Root/A").getAttribute("v"), "1");
    writeFile("<Root><A v='2'/><A v='3'/></Root>");
    EXPECT_EQ(reader.getElementsFromXPath_throwIfEmpty("/Root/A").size(), 2u);
    writeFile("<Root><A v='2'>");
    EXPECT_THAT(raisedText([&] { reader.getElementsFromXPath("/Root/A"); }),
                HasSubstr(" could not be parsed"));
}

// A reader that overrides the query alone changes the two variants built on it.
TEST_F(XmlReaderTest, DerivedQueryReachesBothVariants) {
    class EmptyReader : public XMLParser {
    public:
        // The file need not exist: false skips the check at construction, and the override reads
        // no file.
        EmptyReader() : XMLParser("unused.xml", false) {}
        std::optional<ElementXMLVector> getElementsFromXPath(const std::string&) const override {
            // An optional that holds an empty vector is not the same as no value: the variants
            // then report an empty collection instead of a missing match.
            return ElementXMLVector{};
        }
    };
    const EmptyReader reader;
    const std::string expected =
        "The xpathExpression: '/Root' returned an empty collection of xml-Elements";
    EXPECT_EQ(raisedText([&] { reader.getElementsFromXPath_throwIfEmpty("/Root"); }), expected);
    EXPECT_EQ(raisedText([&] { reader.getFirstElementFromXPath("/Root"); }), expected);
}

// A query may select nodes that are not elements; each is read as what it is.
TEST_F(XmlReaderTest, NonElementSelectionsAreReadSafely) {
    const XMLParser reader(fixture("elements.xml"), true);
    const ElementXML mode = reader.getFirstElementFromXPath("/Root/Block/@mode");
    EXPECT_EQ(mode.name_, "mode");
    EXPECT_EQ(mode.value_, "read-only");
    EXPECT_TRUE(mode.attributeList_.empty());

    // libxml2 hands out namespace nodes as xmlNs structures behind an xmlNode pointer, so they
    // must be told apart by type before any node field is read. The prefix becomes the name and
    // the URI the value.
    const ElementXML ns = reader.getFirstElementFromXPath("/Root/namespace::v");
    EXPECT_EQ(ns.name_, "v");
    EXPECT_EQ(ns.value_, "urn:vexlor:test");
    EXPECT_TRUE(ns.childList_.empty());

    const ElementXMLVector all = reader.getElementsFromXPath_throwIfEmpty("//namespace::*");
    EXPECT_GE(all.size(), 2u);  // v and the implicit xml namespace, on every element
}

// The parameter file comes from outside: a document that declares entities, or has
// an internal subset at all, is refused before anything is expanded or read.
TEST_F(XmlReaderTest, DeclarationsAreRefusedBeforeAnyExpansion) {
    struct Case {
        const char* what;
        std::string text;
        long line;
    };
    const Case cases[] = {
        {"entity bomb", "", 2},
        {"external entity", "", 2},
        {"empty internal subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE Root []>\n<Root/>\n", 2},
        {"attribute default", "<!DOCTYPE Root [<!ATTLIST Root a CDATA 'x'>]><Root/>", 1},
        {"parameter entity", "\n\n<!DOCTYPE R [<!ENTITY % p 'x'> %p;]><R/>", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path =
            c.text.empty() ? fixture(c.what == std::string("entity bomb") ? "entity-expansion.xml"
                                                                          : "external-entity.xml")
                           : writeFile(c.text);
        const XMLParser reader(path, true);
        for (const std::string& raised :
             {raisedText([&] { reader.getElementsFromXPath("/Root"); }),
              raisedText([&] { reader.readDocument(); })})
            EXPECT_THAT(raised, HasSubstr(" could not be parsed: line " + std::to_string(c.line) +
                                          ", column "));
        XMLFailure failure;
        EXPECT_EQ(XMLParser::readText(*XMLParser::readFile(path), path, failure), nullptr);
        EXPECT_EQ(failure.reason, "a DTD internal subset or an entity declaration is not accepted");
    }
    // A DOCTYPE that only names an external DTD is read (the DTD is not).
    const XMLParser plain(writeFile("<!DOCTYPE Root SYSTEM \"root.dtd\"><Root><A/></Root>"), true);
    EXPECT_EQ(plain.readDocument()->childList_.size(), 1u);
}

TEST_F(XmlReaderTest, DocumentIsReadWholeWithLinesAndSource) {
    const std::string path = fixture("elements.xml");
    // The reader is a temporary; the shared_ptr keeps the tree alive after it is gone.
    const std::shared_ptr<const ElementXML> root = XMLParser(path, true).readDocument();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name_, "Root");
    EXPECT_EQ(root->line_, 2);
    // One Block and the four Text elements, so index 3 below is the Text with id 3.
    ASSERT_EQ(root->childList_.size(), 5u);
    const ElementXML& block = *root->childList_[0];
    EXPECT_EQ(block.where(), "element Block at line 3 of " + path);
    ASSERT_EQ(block.childList_.size(), 2u);
    EXPECT_EQ(block.childList_[1]->line_, 8);
    EXPECT_EQ(block.childList_[1]->value_, "Acq");
    EXPECT_EQ(root->childList_[3]->value_, "A&B <c>");

    // Lines beyond 16 bits are counted too.
    const XMLParser far(writeFile("<Root>" + std::string(70000, '\n') + "<A/></Root>"), true);
    EXPECT_EQ(far.readDocument()->childList_.front()->line_, 70001);
}

// libxml2's check of duplicate attributes is quadratic: an element with too many is
// refused with its line before libxml2 sees it, at once; 256 are read.
TEST_F(XmlReaderTest, AnElementWithTooManyAttributesIsRefusedWithItsLine) {
    const auto element = [](size_t attributes) {
        std::string text = "<Root>\n<A";
        for (size_t k = 0; k < attributes; ++k) text += " a" + std::to_string(k) + "=\"x=y\"";
        return text + "/>\n</Root>\n";
    };
    XMLFailure failure;
    ASSERT_NE(XMLParser::readText(element(XMLParser::maxAttributes), "f", failure), nullptr);
    EXPECT_EQ(XMLParser::readText(element(100000), "f", failure), nullptr);
    EXPECT_EQ(failure.line, 2);
    EXPECT_EQ(failure.column, 1);
    EXPECT_EQ(failure.reason, "an element with more than 256 attributes");
    // Equals signs in comments, declarations and quoted values count for nothing.
    const std::string quiet = "<?xml version=\"1.0\"?>\n<!-- " + std::string(1000, '=') +
                              " -->\n<Root a=\"" + std::string(1000, '=') + "\"/>\n";
    EXPECT_NE(XMLParser::readText(quiet, "f", failure), nullptr);
    EXPECT_THAT(raisedText([&] { XMLParser(writeFile(element(100000)), true).readDocument(); }),
                HasSubstr("line 2, column 1: an element with more than 256 attributes"));
}

// Reading stops at the size limit whatever the source is: a device that never ends, a
// FIFO that keeps writing, standard input.
TEST_F(XmlReaderTest, ReadingStopsAtTheSizeLimit) {
    const std::string limit = "is larger than 256 MiB";
    EXPECT_THAT(raisedText([] { XMLParser::readFile("/dev/zero"); }),
                "The Parameter File /dev/zero " + limit);
    char dir[] = "/tmp/vexlor-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/endless";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer meets the reader's close as EPIPE, not as the end of the process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        const std::string chunk(1 << 16, ' ');
        while (!stop && out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    });
    EXPECT_THAT(raisedText([&] { XMLParser::readFile(fifo); }), HasSubstr(limit));
    stop = true;
    writer.join();
    std::signal(SIGPIPE, previous);
    std::remove(fifo.c_str());
    rmdir(dir);
    std::istringstream small("<Root/>");
    EXPECT_EQ(XMLParser::readStream(small, "-"), std::string("<Root/>"));
}

TEST_F(XmlReaderTest, LineFeedTrimmingIsLinear) {
    // The line feed takes the tab, the next one takes the line feed after it, and the last has no
    // partner and goes alone.
    EXPECT_EQ(XMLParser::trimCarrierReturn("a\n\tb\n\nc\n"), "abc");
    // 4 MB of line feeds took minutes when each one moved the rest of the text.
    const std::string feeds(4u << 20, '\n');
    // feeds holds 4194304 line feeds, an even number, so they vanish in pairs and x stays. With
    // one more in front, the last line feed is left over and takes x, so nothing remains.
    EXPECT_EQ(XMLParser::trimCarrierReturn(feeds + "x"), "x");
    EXPECT_EQ(XMLParser::trimCarrierReturn("\n" + feeds + "x"), "");
    EXPECT_EQ(XMLParser::trimCarrierReturn("x" + feeds), "x");
}

// Neither an external DTD nor an external entity on a web address is fetched: a
// listener on loopback sees no connection.
TEST_F(XmlReaderTest, NoNetworkAccess) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    // The port is left at 0, so the kernel picks a free one; getsockname() then tells which, for
    // the URL.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // No accept() is needed: the kernel completes connections into the backlog, and poll() reports
    // the listener as readable.
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // The internal subset alone is enough for the refusal expected at the end.
    const XMLParser reader(writeFile("<?xml version=\"1.0\"?>\n<!DOCTYPE Root SYSTEM \"" + url +
                                     "/root.dtd\" [\n<!ENTITY web SYSTEM \"" + url +
                                     "/web.txt\">\n]>\n<Root><Web>&web;</Web></Root>\n"),
                           true);
    // Bounded: a fetch would wait for an answer that never comes.
    auto query = std::async(std::launch::async, [&reader] {
        return raisedText([&reader] { reader.getFirstElementFromXPath("/Root/Web"); });
    });
    // The result is fetched only after the listener is closed, because get(), like the destructor
    // of a std::async future, blocks until the query has ended.
    const bool answered = query.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    pollfd pending{listener, POLLIN, 0};
    const int connections = poll(&pending, 1, 0);
    close(listener);  // lets a waiting fetch fail
    EXPECT_TRUE(answered);
    EXPECT_EQ(connections, 0) << "the reader connected to " << url;
    EXPECT_THAT(query.get(), HasSubstr(" could not be parsed"));
}

}  // namespace
