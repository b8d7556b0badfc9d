// What the build options ask of the image's resources, and the resources
// they come to.
#pragma once
#include <string>

#include "tools/capsel-sfx/pe/resource_section.h"

struct ResourceOptions {
    std::string icon; // a .ico file whose images replace the stub's icon
    std::string product, description, company, copyright; // UTF-8; empty: default or none
    std::string fileVersion;                              // "X.Y.Z.W"; empty: 1.0.0.0
    bool elevate = false;
    // The image's file name: OriginalFilename, and without ".exe" the default
    // ProductName. Empty: neither is written.
    std::string outputName;
};

// The default FileDescription.
extern const char kDefaultDescription[];

// Checks the texts and the version number and reads the icon file; throws
// ToolError (naming the icon file for its problems).
ResourceChoices ChooseResources(const ResourceOptions& options);
