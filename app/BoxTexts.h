#pragma once
// The texts of every box the program shows. They are kept here, together, so
// that checks over all of them (the X fonts the boxes need) see a new one.

#include "platform/graphics/device/DeviceBoxTexts.h"

namespace app {

// Start-up refusals and failures, shown by the entry.
inline constexpr const char* kAlreadyRunningText = "「ゲーム本体」が既に起動しています。";
inline constexpr const char* kAlreadyRunningCaption = "Error";
inline constexpr const char* kInstallRequiredText =
    "本ソフトウェアの起動にはインストール作業が必要です。\n詳しくは製品に付属のドキュメントをお読みください。";
inline constexpr const char* kInstallRequiredCaption = "HDDから起動して下さい";
inline constexpr const char* kWindowFailedText = "メインウィンドウの生成に失敗";
inline constexpr const char* kStartFailedText = "ゲームスレッドの起動に失敗";
inline constexpr const char* kGraphicsFailedText = "描画デバイスの初期化に失敗";
inline constexpr const char* kErrorCaption = "エラー";

// Screenshots that cannot be taken, shown by the scene during play.
inline constexpr const char* kNoScreenshotFolderText = "画像保存先ディレクトリが存在しません。";
inline constexpr const char* kScreenshotsFullText = "保存できるスクリーンショットは99999までです。";
inline constexpr const char* kBackBufferFailedText = "バックバッファの取得に失敗しました";

// Every box text above and the device's; a new box belongs in this list.
inline constexpr const char* kBoxTexts[] = {
    kAlreadyRunningText,      kInstallRequiredText,    kWindowFailedText,    kStartFailedText,      kGraphicsFailedText,
    QV4::kLowShaderModelText, kNoScreenshotFolderText, kScreenshotsFullText, kBackBufferFailedText,
};

}  // namespace app
