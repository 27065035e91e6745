// Text put into the XML documents we write (WebDAV and CalDAV bodies, the gateways' listings):
// the five characters the markup gives a meaning to are written as entities, everything else as
// it is.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

void appendXmlEscaped(std::string& out, std::string_view text);
std::string xmlEscaped(std::string_view text);

}  // namespace quorvane
