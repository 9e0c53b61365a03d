#pragma once

#include <spawn.h>

namespace velmora {

// posix_spawn's file actions and attributes, destroyed with their owner.
// Each set-up call's result goes through check(): the first refusal is kept
// in `error`, and a child started without what was asked must not start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int error = 0;
    SpawnSetup() {
        check(posix_spawn_file_actions_init(&actions));
        check(posix_spawnattr_init(&attr));
    }
    void check(int result) {
        if (error == 0)
            error = result;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace velmora
