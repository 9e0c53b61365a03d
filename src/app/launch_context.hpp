#pragma once

// What the executable hands the application module it loads: plain C, since
// the two sides are linked apart (the executable carries its own copy of the
// C++ library, the module uses the system's) and share no C++ object.
extern "C" {

// How the launch's first step ended (InstanceClaim::Outcome, or none).
enum VelmoraClaimOutcome {
    kVelmoraClaimNone = -1,  // not taken: an answer child, which never hands over
    kVelmoraClaimHandedOver = 0,
    kVelmoraClaimClaimed = 1,
    kVelmoraClaimRunsAlone = 2,
};

struct VelmoraLaunchContext {
    int argc;
    char** argv;
    // /proc/self/exe as read at the first instruction, before anything could
    // replace the installed folder; empty when it could not be read.
    const char* executable;
    VelmoraClaimOutcome claimOutcome;
    const char* socketPath;  // the instance socket the claim looked at
    int lockFd;              // the instance lock, held while Claimed; else -1
    // The images of the modules the application loads late.
    const unsigned char* backendImage;
    unsigned long backendSize;
    const unsigned char* engineImage;
    unsigned long engineSize;
};

// The application module's one entry: runs the program and never returns.
int velmora_app_main(const VelmoraLaunchContext* launch);
using VelmoraAppMain = int (*)(const VelmoraLaunchContext*);
}
