#pragma once

namespace QV4 {

// The one box the device shows: a warning, and the game goes on, when the
// driver's limits are below what the effects need.
inline constexpr const char* kLowShaderModelText = "ご使用の環境では正常に描画ができません";
inline constexpr const char* kLowShaderModelCaption = "warning";

}  // namespace QV4
