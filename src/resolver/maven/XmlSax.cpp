// The streaming road: element and text events forwarded to a handler.
#include "resolver/maven/XmlParse.h"
#include "resolver/maven/detail/Expat.h"

namespace quarry::core::compatibility {

namespace {

struct SaxContext : detail::CallbackContext {
  util::SaxHandler* handler = nullptr;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto& c = *static_cast<SaxContext*>(data);
  if (c.stopped || !c.enter()) return;
  try {
    c.handler->startElement(name);
  } catch (...) {
    c.fail();
  }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto& c = *static_cast<SaxContext*>(data);
  if (c.stopped) return;
  --c.depth;
  try {
    c.handler->endElement(name);
  } catch (...) {
    c.fail();
  }
}

void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
  auto& c = *static_cast<SaxContext*>(data);
  if (c.stopped) return;
  try {
    c.handler->characters(std::string_view(s, static_cast<std::size_t>(len)));
  } catch (...) {
    c.fail();
  }
}

// The external DTD and external parameter entities (no context) fail the parse: nothing is
// read in their place. External general entities are skipped: their content appears nowhere.
int XMLCALL onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*,
                             const XML_Char*, const XML_Char*) {
  if (context) return XML_STATUS_OK;
  auto& c = *static_cast<SaxContext*>(XML_GetUserData(parser));
  c.refuse(
      "external DTD or external parameter entity refused: nothing outside the document is read");
  return XML_STATUS_ERROR;
}

}  // namespace

util::SaxHandler& xmlParseSax(std::string_view text, util::SaxHandler& handler) {
  std::string storage;
  std::string_view prepared = detail::prepare(text, storage);
  detail::ParserLease lease;
  XML_Parser p = lease.get();
  SaxContext ctx;
  ctx.handler = &handler;
  detail::configureCommon(p, ctx);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onCharacters);
  // Read the DTD subsets so that a reference to an external one reaches the refusal above.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_ALWAYS);
  XML_SetExternalEntityRefHandler(p, onExternalEntity);
  detail::parseAll(p, ctx, prepared);
  return handler;
}

}  // namespace quarry::core::compatibility
