#pragma once

#include <string>

namespace velmora::app {

inline constexpr const char* kUpdateTitle = "Atualização disponível";
inline constexpr const char* kUpdateNow = "Atualizar agora";
inline constexpr const char* kUpdateLater = "Depois";

// The question the user is asked, in two paragraphs.
inline std::string updateMessage(const std::string& offered, const std::string& running) {
    return "A versão " + offered + " do Velmora FT está disponível (você está na " + running +
           ").\n\nA atualização leva poucos segundos e o aplicativo reabre sozinho.";
}

}  // namespace velmora::app
