#pragma once

#include <QString>

// Why a save failed, in the player's words; each platform's file-system part maps its own
// error codes onto these, so every system words a cause the same.
namespace FailureReason {

inline constexpr char16_t NoPermission[] = u"このフォルダーに書き込む権限がありません。";
inline constexpr char16_t DiskFull[] = u"ディスクの空き容量が足りません。";
inline constexpr char16_t ReadOnlyDrive[] = u"読み取り専用のドライブです。";
inline constexpr char16_t QuotaExceeded[] = u"ディスクの使用量の上限を超えています。";
inline constexpr char16_t FolderInTheWay[] = u"同じ名前のフォルダーがあります。";
inline constexpr char16_t FileInTheWay[] = u"保存先のフォルダーの場所にファイルがあります。";
inline constexpr char16_t TooManyFiles[] = u"開いているファイルが多すぎます。";
inline constexpr char16_t DiskError[] = u"ディスクの読み書きに失敗しました。";
inline constexpr char16_t InUse[] = u"ほかのプログラムが記録ファイルを使っています。";

template <typename Code> struct Known
{
    Code code;
    const char16_t *reason;
};

// A cause the tables do not know keeps the system's own words.
inline QString unknown(const QString &system)
{
    return system.isEmpty() ? QStringLiteral("原因不明のエラーです。")
                            : QStringLiteral("予期しないエラーです（%1）。").arg(system);
}

// Qt's own sentence for a record it may not write, which no system text matches.
inline bool recordReadOnly(const QString &qtMessage, QString &reason)
{
    if (!qtMessage.contains(QLatin1StringView("is not writable")))
        return false;
    reason = QStringLiteral("記録ファイルが書き込み禁止になっています。");
    return true;
}

} // namespace FailureReason
