// Installs the plain text stripper as the tools layer's tag remover at start-up.
#include "htmlStripper/htmlStripper.h"
#include "tools/htmlToText.h"

extern "C" void rivno_registries_htmlStripper() {}

namespace {

const bool installed = [] {
    tools::setHtmlStripper(&htmlStripper::stripToPlainText);
    return true;
}();

}  // namespace
