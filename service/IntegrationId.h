// The identifier the web service knows this integration by; sent, encrypted, with every
// login. Integrators replace this value with the identifier their service issues for
// this integration (36 lower-case hexadecimal characters in the 8-4-4-4-12 form).
#pragma once

namespace qv {

constexpr const char kIntegrationId[] = "f1e7e68d-a1e1-4299-98b6-60ebc118812c";

}  // namespace qv
