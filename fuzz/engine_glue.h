// Links the engine into a fuzzer: defines `ui` (a user who answers every
// question with Yes or OK and never aborts) and `sfxConfig` (all zero).
#pragma once
