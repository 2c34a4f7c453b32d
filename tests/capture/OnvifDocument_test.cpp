/*
 * Checks the SOAP text that OnvifDocument builds and the replies it reads, without a camera or a
 * network. Requests are parsed a second time by ParsedRequest, so its XPath checks rest on
 * namespaces and structure and not on the element prefixes the builder picked. Reply tests go the
 * other way: a hand-written body is wrapped by Soap12, or spoiled by truncation, padding, a DTD or
 * stray bytes, and handed to a parser whose result is compared with an expected value. An unusable
 * reply has to come back as an empty optional or as false. The tests share constants and helpers
 * but no changing state.
 */
#include "capture/OnvifDocument.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyra {
namespace {

// libxml2 takes strings as unsigned char. The cast copies nothing, so the pointer lives only as
// long as the text behind it.
const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// A request document read back independently of the builder, queried with
// XPath under fixed prefixes.
class ParsedRequest {
public:
    // The length is passed along, so embedded null bytes do not cut the text short. NONET forbids
    // fetching over the network, and the other two flags keep libxml2 from printing. Malformed XML
    // leaves m_doc null, which is why callers assert Ok() before they query.
    explicit ParsedRequest(const std::string& xml)
        : m_doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    // The object is the sole owner of the tree, so it must not be copied: two destructors would
    // free one document. xmlFreeDoc accepts the null left by a failed parse.
    ~ParsedRequest() { xmlFreeDoc(m_doc); }
    bool Ok() const { return m_doc != nullptr; }

    // XPath's string() takes the first matching node in document order and yields an empty string
    // when nothing matches. The placeholder therefore appears only when the evaluation itself
    // fails, and a test that has to tell an absent node from an empty one needs Count as well.
    std::string Text(const std::string& path) const {
        return Evaluate("string(" + path + ")").value_or("<no result>");
    }
    // The fallback of -1 cannot be a node count, so a failed evaluation cannot pass for "no such
    // node".
    int Count(const std::string& path) const {
        return std::stoi(Evaluate("count(" + path + ")").value_or("-1"));
    }

private:
    // Runs one expression in a context of its own and returns the result as text, whatever its
    // XPath type; a count of two arrives as "2" and Count turns it back into a number.
    std::optional<std::string> Evaluate(const std::string& expression) const {
        xmlXPathContextPtr context = xmlXPathNewContext(m_doc);
        const std::pair<const char*, const char*> prefixes[] = {
            {"s", OnvifDocument::kSoapEnvelopeNamespace},
            {"d", OnvifDocument::kDeviceNamespace},
            {"m", OnvifDocument::kMediaNamespace},
            {"p", OnvifDocument::kPtzNamespace},
            {"tt", OnvifDocument::kSchemaNamespace}};
        // XPath 1.0 has no default namespace, so an unprefixed name would miss elements that have
        // one. Matching goes by URI: s:Envelope is found whether the document writes soap:,
        // another prefix or none.
        for (const auto& [prefix, uri] : prefixes) xmlXPathRegisterNs(context, X(prefix), X(uri));
        xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression.c_str()), context);
        std::optional<std::string> text;
        // A null result means that the expression could not be evaluated; text then stays empty
        // and the callers' fallbacks apply.
        if (result != nullptr) {
            xmlChar* value = xmlXPathCastToString(result);
            // The assignment copies the characters, so the libxml2 buffer can be freed on the next
            // line.
            text = reinterpret_cast<const char*>(value);
            xmlFree(value);
        }
        // The free calls sit outside the branch so that the failure path releases the context too;
        // freeing a null object does nothing.
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return text;
    }

    xmlDoc* m_doc;
};

// Puts the four request builders through one set of envelope checks, so a change to the shared
// frame shows up under the name of each operation it affects.
TEST(OnvifDocumentTest, RequestsAreSoap12EnvelopesHoldingTheirOperation) {
    struct Case {
        const char* name;
        std::string xml;
        const char* operation;  // XPath of the Body's one element
        int children;           // of the operation
    };
    // The last column counts nodes, not just elements. RelativeMove's 2 stands for ProfileToken
    // and Translation, and indentation between them would raise it, as white space makes text
    // nodes.
    const Case cases[] = {
        {"GetServices", OnvifDocument::GetServicesRequest(), "d:GetServices", 1},
        {"GetProfiles", OnvifDocument::GetProfilesRequest(), "m:GetProfiles", 0},
        {"GetConfigurations", OnvifDocument::GetConfigurationsRequest(), "p:GetConfigurations", 0},
        {"RelativeMove", OnvifDocument::RelativeMoveRequest(0, "P"), "p:RelativeMove", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. An XML declaration is not allowed anywhere later.
        EXPECT_EQ(c.xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << c.xml;
        ParsedRequest doc(c.xml);
        // Being fatal, this ends the test before an XPath query runs on a null document.
        ASSERT_TRUE(doc.Ok()) << c.xml;
        EXPECT_EQ(doc.Count("/s:Envelope"), 1);
        // The namespace axis finds a declaration by its literal prefix, and its string value is
        // the URI. These three checks therefore pin the prefixes xsi, xsd and soap themselves,
        // unlike the element checks, which accept any prefix.
        EXPECT_EQ(doc.Text("/s:Envelope/namespace::xsi"),
                  "http://www.w3.org/2001/XMLSchema-instance");
        EXPECT_EQ(doc.Text("/s:Envelope/namespace::xsd"), "http://www.w3.org/2001/XMLSchema");
        EXPECT_EQ(doc.Text("/s:Envelope/namespace::soap"),
                  "http://www.w3.org/2003/05/soap-envelope");
        // Together the next checks fix the envelope to a Header without content, then a Body with
        // one element, in that order. The position is tested first and the name second, so swapped
        // elements fail.
        EXPECT_EQ(doc.Count("/s:Envelope/*"), 2);
        EXPECT_EQ(doc.Count("/s:Envelope/*[1][self::s:Header]/node()"), 0);
        EXPECT_EQ(doc.Count("/s:Envelope/*[2][self::s:Body]/*"), 1);
        const std::string operation = std::string("/s:Envelope/s:Body/") + c.operation;
        EXPECT_EQ(doc.Count(operation), 1);
        EXPECT_EQ(doc.Count(operation + "/node()"), c.children);
    }
    ParsedRequest services(OnvifDocument::GetServicesRequest());
    EXPECT_EQ(services.Text("/s:Envelope/s:Body/d:GetServices/d:IncludeCapability"), "false");

    // The expected actions are written out in full: namespace, slash, operation name. A change to
    // a namespace constant fails here, while the XPath checks would follow it, because they
    // register the same constants.
    EXPECT_EQ(OnvifDocument::Action(OnvifDocument::kPtzNamespace, "RelativeMove"),
              "http://www.onvif.org/ver20/ptz/wsdl/RelativeMove");
    EXPECT_EQ(OnvifDocument::Action(OnvifDocument::kDeviceNamespace, "GetServices"),
              "http://www.onvif.org/ver10/device/wsdl/GetServices");
}

// Reads the move back attribute by attribute for the four directions and for two values outside
// them.
TEST(OnvifDocumentTest, RelativeMoveFollowsTheDirectionTable) {
    struct Case {
        int direction;
        const char* x;
        const char* y;
    };
    // Directions 0 and 1 tilt by 0.1 up or down the y axis, 2 and 3 pan by 0.025 along x, a
    // quarter of that step. Values outside 0 to 3, here 4 and -1, give a move of zero and no
    // failure. Comparing strings also pins the six decimals and the point, and a "-0.000000" would
    // not pass.
    const Case cases[] = {{0, "0.000000", "0.100000"},  {1, "0.000000", "-0.100000"},
                          {2, "-0.025000", "0.000000"}, {3, "0.025000", "0.000000"},
                          {4, "0.000000", "0.000000"},  {-1, "0.000000", "0.000000"}};
    const std::string space = OnvifDocument::kTranslationGenericSpace;
    EXPECT_EQ(space, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        ParsedRequest doc(OnvifDocument::RelativeMoveRequest(c.direction, "Profile_1"));
        ASSERT_TRUE(doc.Ok());
        const std::string move = "/s:Envelope/s:Body/p:RelativeMove";
        // The step [1][self::...] demands both the place and the name, so ProfileToken has to come
        // before Translation.
        EXPECT_EQ(doc.Text(move + "/*[1][self::p:ProfileToken]"), "Profile_1");
        const std::string translation = move + "/*[2][self::p:Translation]";
        EXPECT_EQ(doc.Count(translation + "/*"), 2);
        const std::string panTilt = translation + "/*[1][self::tt:PanTilt]";
        // Namespace declarations are not attributes in XPath, so 3 means exactly space, x and y.
        EXPECT_EQ(doc.Count(panTilt + "/@*"), 3);
        EXPECT_EQ(doc.Text(panTilt + "/@space"), space);
        EXPECT_EQ(doc.Text(panTilt + "/@x"), c.x);
        EXPECT_EQ(doc.Text(panTilt + "/@y"), c.y);
        // Zoom is sent although the move never zooms: it carries the same space as PanTilt, x at
        // zero and no y.
        const std::string zoom = translation + "/*[2][self::tt:Zoom]";
        EXPECT_EQ(doc.Count(zoom + "/@*"), 2);
        EXPECT_EQ(doc.Text(zoom + "/@space"), space);
        EXPECT_EQ(doc.Text(zoom + "/@x"), "0.000000");
    }
}

// Each token must survive the trip through builder and parser unchanged. The second would close
// its element early and add another if written raw, and the third holds "]]>", which XML text may
// not contain literally, plus "&amp;", which must come back as five characters and not as one
// ampersand.
TEST(OnvifDocumentTest, ATokenFromTheCameraIsEscapedText) {
    for (const std::string token : {"<&\"", "a</ProfileToken><x/>", "]]>&amp;", ""}) {
        SCOPED_TRACE(token);
        const std::string xml = OnvifDocument::RelativeMoveRequest(2, token);
        // A parser would accept a quote written as an entity just as well, so the raw bytes are
        // compared once: < and & are escaped, and the quote stays as it is in element text.
        if (token == "<&\"") {
            EXPECT_NE(xml.find("<ProfileToken>&lt;&amp;\"</ProfileToken>"), std::string::npos)
                << xml;
        }
        ParsedRequest doc(xml);
        ASSERT_TRUE(doc.Ok()) << xml;
        EXPECT_EQ(doc.Text("/s:Envelope/s:Body/p:RelativeMove/p:ProfileToken"), token);
        // Zero child elements shows that no part of the token was read as markup.
        EXPECT_EQ(doc.Count("/s:Envelope/s:Body/p:RelativeMove/p:ProfileToken/*"), 0);
    }
}

// Wraps a body in an envelope whose prefixes differ from the builder's soap. The body may use env,
// tds, trt and tptz freely and has to declare other prefixes itself, as the tt elements below do.
// The declaration and its line break are 39 characters long, a length that some cases rely on.
std::string Soap12(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver20/media/wsdl\" "
           "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\">"
           "<env:Header/><env:Body>" +
           body + "</env:Body></env:Envelope>";
}

// Entities that would grow to gigabytes if they were expanded.
const std::string kEntityBomb =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE e [\n<!ENTITY a \"aaaaaaaaaa\">\n"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n"
    "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
    "<GetServicesResponse><Service><Namespace>&d;</Namespace><XAddr>http://a/</XAddr>"
    "</Service></GetServicesResponse></e:Body></e:Envelope>";

// A well-formed reply padded with white space to size bytes.
std::string Padded(const std::string& xml, size_t size) {
    // size must be at least the length of xml, since the unsigned subtraction would wrap round
    // otherwise. XML allows white space after the root element, so only the length changes and not
    // the meaning.
    return xml + std::string(size - xml.size(), ' ');
}

// Covers which services are taken from a reply and which replies are refused as a whole.
TEST(OnvifDocumentTest, ServicesAreReadByLocalNameOnly) {
    using Services = std::vector<OnvifService>;
    const std::string device = OnvifDocument::kDeviceNamespace;
    // The Version element is something the parser has to pass over; its prefix is bound to a
    // made-up URI to show that this does no harm.
    const std::string service =
        "<tds:Service><tds:Namespace>" + device +
        "</tds:Namespace><tds:XAddr>http://10.0.0.2/onvif/device_service</tds:XAddr>"
        "<tds:Version><tt:Major xmlns:tt=\"x\">2</tt:Major></tds:Version></tds:Service>";
    const OnvifService deviceService(device, "http://10.0.0.2/onvif/device_service");
    // The second address has line breaks and blanks around it, which must be gone from the result.
    const std::string listed = Soap12("<tds:GetServicesResponse>" + service +
                                      "<tds:Service><tds:Namespace>urn:ptz</tds:Namespace>"
                                      "<tds:XAddr>\n  http://10.0.0.3:8080/ptz \n</tds:XAddr>"
                                      "</tds:Service></tds:GetServicesResponse>");
    // An empty list and an empty optional mean different things here: the camera answered and
    // listed nothing, or the reply cannot be used.
    struct Case {
        const char* name;
        std::string body;
        std::optional<Services> expected;
    };
    // substr(39) drops the XML declaration from a Soap12 text so that a DOCTYPE can stand in
    // front; left in place, the declaration would follow the DOCTYPE, and the case would fail for
    // that reason instead. The two cap cases use the same valid reply and differ by one byte, so
    // length alone decides. The garbage case gives its length of 9 because the leading null byte
    // would otherwise end the string at once.
    const Case cases[] = {
        {"prefixed, in order, trimmed", listed,
         Services{deviceService, OnvifService("urn:ptz", "http://10.0.0.3:8080/ptz")}},
        {"default namespaces and SOAP 1.1",
         "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
         "<GetServicesResponse xmlns=\"" +
             device +
             "\"><Service><Namespace>urn:a</Namespace><XAddr>http://a/</XAddr>"
             "</Service></GetServicesResponse></Body></Envelope>",
         Services{OnvifService("urn:a", "http://a/")}},
        {"a service without XAddr is left out",
         Soap12("<tds:GetServicesResponse><tds:Service><tds:Namespace>urn:a</tds:Namespace>"
                "</tds:Service>" +
                service + "</tds:GetServicesResponse>"),
         Services{deviceService}},
        {"no services", Soap12("<tds:GetServicesResponse/>"), Services{}},
        {"the response is missing", Soap12("<tds:Other/>"), std::nullopt},
        {"the response is outside the Body",
         "<e:Envelope xmlns:e=\"urn:e\"><e:Header><GetServicesResponse>" + service +
             "</GetServicesResponse></e:Header></e:Envelope>",
         std::nullopt},
        {"the root is no Envelope", "<Body><GetServicesResponse/></Body>", std::nullopt},
        {"an entity bomb", kEntityBomb, std::nullopt},
        {"an internal DTD",
         "<!DOCTYPE Envelope [<!ATTLIST Service a CDATA 'x'>]>" +
             Soap12("<tds:GetServicesResponse/>").substr(39),
         std::nullopt},
        {"an external DTD",
         "<!DOCTYPE Envelope SYSTEM \"file:///etc/passwd\">" +
             Soap12("<tds:GetServicesResponse/>").substr(39),
         std::nullopt},
        {"an undefined entity", Soap12("<tds:GetServicesResponse>&x;</tds:GetServicesResponse>"),
         std::nullopt},
        {"exactly the cap", Padded(listed, OnvifDocument::kMaxBodyBytes),
         Services{deviceService, OnvifService("urn:ptz", "http://10.0.0.3:8080/ptz")}},
        {"over the cap", Padded(listed, OnvifDocument::kMaxBodyBytes + 1), std::nullopt},
        {"truncated", listed.substr(0, listed.size() - 10), std::nullopt},
        {"garbage", std::string("\x00\xff<<>>&&\x01", 9), std::nullopt},
        {"empty", "", std::nullopt},
        {"html", "<html><body>401 Unauthorized</body></html>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnvifDocument::ParseServices(c.body), c.expected);
    }
}

// Only the token attribute of the first Profiles element counts, and its absence gives an empty
// optional, not an empty string.
TEST(OnvifDocumentTest, TheFirstProfileGivesTheToken) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> expected;
    };
    // In the second case the parser's own decoding turns three entities into <, & and a quote, so
    // the caller gets the plain token that RelativeMoveRequest would escape again.
    const Case cases[] = {
        {"first of two",
         Soap12("<trt:GetProfilesResponse><trt:Profiles token=\"main\" fixed=\"true\">"
                "<tt:Name xmlns:tt=\"x\">Main</tt:Name></trt:Profiles>"
                "<trt:Profiles token=\"sub\"/></trt:GetProfilesResponse>"),
         "main"},
        {"escaped in the reply",
         Soap12("<trt:GetProfilesResponse><trt:Profiles token=\"a&lt;&amp;&quot;b\"/>"
                "</trt:GetProfilesResponse>"),
         "a<&\"b"},
        {"no profile", Soap12("<trt:GetProfilesResponse/>"), std::nullopt},
        {"a profile without token",
         Soap12("<trt:GetProfilesResponse><trt:Profiles/></trt:GetProfilesResponse>"),
         std::nullopt},
        {"a fault",
         Soap12("<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code></env:Fault>"),
         std::nullopt},
        {"an entity bomb", kEntityBomb, std::nullopt},
        {"garbage", "\xef\xbb\xbf<", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnvifDocument::ParseFirstProfileToken(c.body), c.expected);
    }
}

// Confirmation takes a well-formed envelope with the response element directly under Body; finding
// the name elsewhere is not enough.
TEST(OnvifDocumentTest, AMoveIsConfirmedOnlyByARelativeMoveResponseInTheBody) {
    struct Case {
        const char* name;
        std::string body;
        bool expected;
    };
    // The reply in the over-the-cap case is the first case's with padding, so its size is the sole
    // reason for false. The garbage case is the bare element name, which a plain text search would
    // have accepted.
    const Case cases[] = {
        {"prefixed", Soap12("<tptz:RelativeMoveResponse/>"), true},
        {"unprefixed",
         "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body>"
         "<RelativeMoveResponse xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\"/></Body></Envelope>",
         true},
        {"a fault", Soap12("<env:Fault/>"), false},
        {"nested deeper", Soap12("<x><tptz:RelativeMoveResponse/></x>"), false},
        {"no Body",
         "<e:Envelope xmlns:e=\"urn:e\"><e:Header><RelativeMoveResponse/></e:Header>"
         "</e:Envelope>",
         false},
        {"an entity bomb", kEntityBomb, false},
        {"over the cap",
         Padded(Soap12("<tptz:RelativeMoveResponse/>"), OnvifDocument::kMaxBodyBytes + 1), false},
        {"garbage", "RelativeMoveResponse", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnvifDocument::HasRelativeMoveResponse(c.body), c.expected);
    }
}

// libxml2 prints parse errors to stderr by default, and this holds the parsers to silence on three
// kinds of bad input.
TEST(OnvifDocumentTest, ParseErrorsStayOffStderr) {
    ::testing::internal::CaptureStderr();
    // EXPECT_FALSE on an optional tests for a missing value; a present but empty list would fail
    // it.
    EXPECT_FALSE(OnvifDocument::ParseServices("<a><b></a>"));
    EXPECT_FALSE(OnvifDocument::ParseServices(kEntityBomb));
    EXPECT_FALSE(OnvifDocument::HasRelativeMoveResponse("<?xml version=\"9\"?><&"));
    // Fetching the text also ends the capture. The checks above are non-fatal, so this line is
    // reached even if one fails and stderr is restored.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vyra
