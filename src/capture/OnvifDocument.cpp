/*
 * Builds SOAP requests as libxml2 trees and reads the replies back into plain values. A request
 * runs through NewEnvelope, AddOperation and Serialize, and a builder that cannot finish returns
 * an empty string instead of partial XML. A reply runs through Parse, which refuses malformed
 * input and document type declarations, then through InBody, FirstChild and TextOf. The DocPtr
 * owns the whole tree: the raw node pointers are borrowed and must not outlive it.
 */
#include "capture/OnvifDocument.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <memory>

namespace vyra {

namespace {

constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

void InitXmlOnce() {
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct ContextFree {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// A new document holding soap:Envelope (declaring xsi, xsd and soap) with an
// empty soap:Header and a soap:Body; body receives the Body element.
DocPtr NewEnvelope(xmlNode*& body) {
    body = nullptr;
    DocPtr doc(xmlNewDoc(X("1.0")));
    if (doc == nullptr)
        return nullptr;
    xmlNode* envelope = xmlNewDocNode(doc.get(), nullptr, X("Envelope"), nullptr);
    if (envelope == nullptr)
        return nullptr;
    xmlDocSetRootElement(doc.get(), envelope);
    xmlNewNs(envelope, X(kXsiNamespace), X("xsi"));
    xmlNewNs(envelope, X(kXsdNamespace), X("xsd"));
    xmlNs* soap = xmlNewNs(envelope, X(OnvifDocument::kSoapEnvelopeNamespace), X("soap"));
    if (soap == nullptr)
        return nullptr;
    // The envelope had to exist before a namespace could be declared on it, so its own prefix is
    // set afterwards.
    xmlSetNs(envelope, soap);
    if (xmlNewChild(envelope, soap, X("Header"), nullptr) == nullptr)
        return nullptr;
    body = xmlNewChild(envelope, soap, X("Body"), nullptr);
    // A conditional expression gets no implicit move, so the move-only pointer needs std::move.
    return body != nullptr ? std::move(doc) : nullptr;
}

// An element under parent in the namespace, declared as the default there.
xmlNode* AddOperation(xmlNode* parent, const char* name, const char* nameSpace) {
    // With a null namespace the child inherits the parent's, soap here, until xmlSetNs below
    // replaces it.
    xmlNode* node = xmlNewChild(parent, nullptr, X(name), nullptr);
    if (node == nullptr)
        return nullptr;
    // A null prefix makes this the default namespace, so children given node->ns are written
    // without a prefix.
    xmlNs* ns = xmlNewNs(node, X(nameSpace), nullptr);
    if (ns == nullptr)
        return nullptr;
    xmlSetNs(node, ns);
    return node;
}

std::string Serialize(xmlDoc* doc) {
    xmlChar* bytes = nullptr;
    int size = 0;
    // The library allocates the buffer, and it must be released with xmlFree. On failure it stays
    // null, which ends as an empty string.
    xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
    std::string out;
    if (bytes != nullptr && size > 0)
        out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    return out;
}

std::string EmptyOperation(const char* name, const char* nameSpace) {
    InitXmlOnce();
    xmlNode* body = nullptr;
    DocPtr doc = NewEnvelope(body);
    if (doc == nullptr || AddOperation(body, name, nameSpace) == nullptr)
        return {};
    return Serialize(doc.get());
}

// The parser's DTD callback: a document type declaration ends the parse
// before any of its declarations is read.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    // By default libxml2 hands its parser context to the callbacks; _private leads to the
    // sawDoctype flag in Parse.
    auto* parser = static_cast<xmlParserCtxt*>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

DocPtr Parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > OnvifDocument::kMaxBodyBytes)
        return nullptr;
    InitXmlOnce();
    std::unique_ptr<xmlParserCtxt, ContextFree> parser(
        xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (parser == nullptr || parser->sax == nullptr)
        return nullptr;
    bool sawDoctype = false;
    parser->_private = &sawDoctype;
    parser->sax->internalSubset = RefuseDoctype;
    // Errors of camera replies are nobody's business on stderr.
    parser->sax->serror = [](void*, auto*) {};
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(parser.get());
    // Freeing the context does not free its document, not even the partial tree of a malformed
    // reply. Taking it over before the checks lets each return below free it.
    DocPtr doc(parser->myDoc);
    parser->myDoc = nullptr;
    if (!parser->wellFormed || sawDoctype || doc == nullptr || doc->intSubset != nullptr ||
        doc->extSubset != nullptr)
        return nullptr;
    return doc;
}

// Compares the local name only, since libxml2 keeps a declared prefix apart: s:Body and
// SOAP-ENV:Body both match "Body", whatever their namespace.
bool IsElement(const xmlNode* node, const char* localName) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrEqual(node->name, X(localName));
}

// Looks at direct children only and accepts a null parent, so lookups can be chained and a missing
// link gives null at the end.
const xmlNode* FirstChild(const xmlNode* parent, const char* localName) {
    if (parent == nullptr)
        return nullptr;
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (IsElement(child, localName))
            return child;
    }
    return nullptr;
}

// Envelope -> Body -> the named element, or null.
const xmlNode* InBody(xmlDoc* doc, const char* localName) {
    const xmlNode* envelope = xmlDocGetRootElement(doc);
    if (!IsElement(envelope, "Envelope"))
        return nullptr;
    return FirstChild(FirstChild(envelope, "Body"), localName);
}

// Tells a missing element (nullopt) from an empty or blank one (empty string).
std::optional<std::string> TextOf(const xmlNode* node) {
    if (node == nullptr)
        return std::nullopt;
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr)
        return std::string();
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    // For "  abc\n" first is 2 and the last kept position is 4, so 4 - 2 + 1 = 3 characters
    // remain.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string OnvifDocument::Action(std::string_view nameSpace, std::string_view operation) {
    std::string action(nameSpace);
    action += '/';
    action += operation;
    return action;
}

std::string OnvifDocument::GetServicesRequest() {
    InitXmlOnce();
    xmlNode* body = nullptr;
    DocPtr doc = NewEnvelope(body);
    if (doc == nullptr)
        return {};
    xmlNode* operation = AddOperation(body, "GetServices", kDeviceNamespace);
    if (operation == nullptr ||
        xmlNewTextChild(operation, operation->ns, X("IncludeCapability"), X("false")) == nullptr)
        return {};
    return Serialize(doc.get());
}

std::string OnvifDocument::GetProfilesRequest() {
    return EmptyOperation("GetProfiles", kMediaNamespace);
}

std::string OnvifDocument::GetConfigurationsRequest() {
    return EmptyOperation("GetConfigurations", kPtzNamespace);
}

// Directions 0 and 1 change y by plus or minus 0.1, 2 and 3 change x by minus or plus 0.025. Any
// other gives zeros, so the request is still complete but asks for no movement. Fixed text keeps
// the decimal point independent of the locale.
OnvifDocument::Translation OnvifDocument::PanTiltTranslation(int direction) {
    switch (direction) {
        case 0:
            return {"0.000000", "0.100000"};
        case 1:
            return {"0.000000", "-0.100000"};
        case 2:
            return {"-0.025000", "0.000000"};
        case 3:
            return {"0.025000", "0.000000"};
        default:
            return {"0.000000", "0.000000"};
    }
}

std::string OnvifDocument::RelativeMoveRequest(int direction, const std::string& profileToken) {
    InitXmlOnce();
    xmlNode* body = nullptr;
    DocPtr doc = NewEnvelope(body);
    if (doc == nullptr)
        return {};
    xmlNode* move = AddOperation(body, "RelativeMove", kPtzNamespace);
    if (move == nullptr)
        return {};
    // Declared on the operation so that PanTilt and Zoom below can share the tt prefix, while
    // Translation stays in the operation's own namespace.
    xmlNs* schema = xmlNewNs(move, X(kSchemaNamespace), X("tt"));
    // A text node: the camera's token is escaped, never spliced in as markup.
    xmlNode* token = xmlNewTextChild(move, move->ns, X("ProfileToken"), X(profileToken.c_str()));
    xmlNode* translation = xmlNewChild(move, move->ns, X("Translation"), nullptr);
    // schema must be checked before it is used: a null one would make PanTilt and Zoom inherit
    // Translation's namespace.
    if (schema == nullptr || token == nullptr || translation == nullptr)
        return {};
    const Translation values = PanTiltTranslation(direction);
    xmlNode* panTilt = xmlNewChild(translation, schema, X("PanTilt"), nullptr);
    xmlNode* zoom = xmlNewChild(translation, schema, X("Zoom"), nullptr);
    if (panTilt == nullptr || zoom == nullptr ||
        xmlNewProp(panTilt, X("space"), X(kTranslationGenericSpace)) == nullptr ||
        xmlNewProp(panTilt, X("x"), X(values.x)) == nullptr ||
        xmlNewProp(panTilt, X("y"), X(values.y)) == nullptr ||
        xmlNewProp(zoom, X("space"), X(kTranslationGenericSpace)) == nullptr ||
        xmlNewProp(zoom, X("x"), X("0.000000")) == nullptr)
        return {};
    return Serialize(doc.get());
}

// nullopt means the body is no readable GetServicesResponse; an empty vector means it lists no
// usable service.
std::optional<std::vector<OnvifService>> OnvifDocument::ParseServices(std::string_view body) {
    DocPtr doc = Parse(body);
    if (doc == nullptr)
        return std::nullopt;
    const xmlNode* response = InBody(doc.get(), "GetServicesResponse");
    if (response == nullptr)
        return std::nullopt;
    std::vector<OnvifService> services;
    for (const xmlNode* child = response->children; child != nullptr; child = child->next) {
        if (!IsElement(child, "Service"))
            continue;
        std::optional<std::string> nameSpace = TextOf(FirstChild(child, "Namespace"));
        std::optional<std::string> address = TextOf(FirstChild(child, "XAddr"));
        // An entry lacking either element is skipped; one whose element is present but empty is
        // kept with an empty string.
        if (nameSpace && address)
            services.emplace_back(std::move(*nameSpace), std::move(*address));
    }
    return services;
}

std::optional<std::string> OnvifDocument::ParseFirstProfileToken(std::string_view body) {
    DocPtr doc = Parse(body);
    if (doc == nullptr)
        return std::nullopt;
    // Only the first Profiles element counts: when it has no token, later ones are not tried. A
    // null from InBody passes through FirstChild.
    const xmlNode* profile = FirstChild(InBody(doc.get(), "GetProfilesResponse"), "Profiles");
    if (profile == nullptr)
        return std::nullopt;
    // Looks for the attribute without a namespace and gets a copy that must be freed here. An
    // empty token comes back as an empty string, not as nullopt.
    xmlChar* token = xmlGetNoNsProp(profile, X("token"));
    if (token == nullptr)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(token));
    xmlFree(token);
    return text;
}

// True needs the response element directly in Body, so a SOAP fault, a malformed reply and an
// empty one all give false.
bool OnvifDocument::HasRelativeMoveResponse(std::string_view body) {
    DocPtr doc = Parse(body);
    return doc != nullptr && InBody(doc.get(), "RelativeMoveResponse") != nullptr;
}

}  // namespace vyra
