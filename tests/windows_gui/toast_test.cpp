// What travels with a toast and comes back from it, and the tray image's
// decoding; pure functions and one system call, so they run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "icon/icon.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/toast.h"

namespace {

using platform::Notification;
using platform::NotificationAction;
using platform::win::DecodeToastArguments;
using platform::win::ToastXML;

Notification downToast() {
  Notification n;
  n.id = "m1-1";
  n.title = "API <prod> is down";
  n.body = "timeout \xc2\xb7 https://x.test/?a=1&b=\"2\"";
  n.categoryID = "monitor-down";
  n.data = {{"monitor_id", "m1"}, {"incident_id", 7}};
  n.soundName = "Reminder";
  n.group = "m1";
  n.interruptionLevel = "timeSensitive";
  return n;
}

TEST(ToastXML, ADownToastHasItsButtonsInOrderTheReminderScenarioAndSoundAndEscapedTexts) {
  const std::string x = ToastXML(downToast(), {{"open", "Open"}, {"acknowledge", "Acknowledge"}});
  EXPECT_NE(x.find("scenario=\"reminder\""), std::string::npos) << x;
  EXPECT_NE(x.find("<text>API &lt;prod&gt; is down</text>"), std::string::npos) << x;
  EXPECT_NE(x.find("https://x.test/?a=1&amp;b=&quot;2&quot;"), std::string::npos) << x;
  const size_t open = x.find("content=\"Open\""), ack = x.find("content=\"Acknowledge\"");
  ASSERT_NE(open, std::string::npos) << x;
  ASSERT_NE(ack, std::string::npos) << x;
  EXPECT_LT(open, ack);
  EXPECT_NE(x.find("ms-winsoundevent:Notification.Reminder"), std::string::npos) << x;
  EXPECT_NE(x.find("<header id=\"m1\" title=\"m1\""), std::string::npos) << x;
}

TEST(ToastXML, APlainToastHasNoButtonsNoScenarioNoHeaderAndTheDefaultSound) {
  Notification n;
  n.id = "test-1";
  n.title = "Tarnwick alerts are on";
  n.body = "b";
  const std::string x = ToastXML(n, {});
  EXPECT_EQ(x.find("<actions>"), std::string::npos) << x;
  EXPECT_EQ(x.find("scenario="), std::string::npos) << x;
  EXPECT_EQ(x.find("<header"), std::string::npos) << x;
  EXPECT_NE(x.find("ms-winsoundevent:Notification.Default"), std::string::npos) << x;
}

// The activation arguments as Windows hands them back: the attribute's text, unescaped.
std::string attribute(const std::string& xml, const std::string& before) {
  size_t at = xml.find(before);
  if (at == std::string::npos) return {};
  at = xml.find("arguments=\"", at) + 11;
  std::string raw = xml.substr(at, xml.find('"', at) - at), out;
  for (size_t i = 0; i < raw.size(); ++i) {
    static const std::pair<const char*, char> ents[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
    bool done = false;
    for (const auto& [e, c] : ents) {
      if (raw.compare(i, std::strlen(e), e) == 0) {
        out.push_back(c);
        i += std::strlen(e) - 1;
        done = true;
        break;
      }
    }
    if (!done) out.push_back(raw[i]);
  }
  return out;
}

TEST(ToastArguments, EachButtonAndTheBodyComeBackWithTheirActionAndTheData) {
  const std::string x = ToastXML(downToast(), {{"open", "Open"}, {"acknowledge", "Acknowledge"}});
  auto ack = DecodeToastArguments(attribute(x, "content=\"Acknowledge\""));
  EXPECT_FALSE(ack.error);
  EXPECT_EQ(ack.actionIdentifier, "acknowledge");
  EXPECT_EQ(ack.userInfo["incident_id"], 7);
  EXPECT_EQ(ack.userInfo["monitor_id"], "m1");
  EXPECT_EQ(DecodeToastArguments(attribute(x, "content=\"Open\"")).actionIdentifier, "open");

  const size_t launchAt = x.find("launch=\"") + 8;
  std::string launch = x.substr(launchAt, x.find('"', launchAt) - launchAt);
  launch = attribute("<x arguments=\"" + launch + "\"", "<x");
  auto body = DecodeToastArguments(launch);
  EXPECT_EQ(body.actionIdentifier, platform::kDefaultAction);
  EXPECT_EQ(body.userInfo["monitor_id"], "m1");
}

TEST(ToastArguments, ArgumentsThatAreNotOursGiveAnError) {
  for (const char* bad : {"", "open", "{\"data\":{}}", "{\"action\":3}", "[1]"}) {
    EXPECT_TRUE(DecodeToastArguments(bad).error) << bad;
  }
}

TEST(TrayImage, TheDrawnPNGBecomesAnIconAtTheAskedSizeAndGarbageDoesNot) {
  HICON icon = platform::win::IconFromPNG(icon::PNG(64, false), 16);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  EXPECT_EQ(platform::win::IconFromPNG({1, 2, 3}, 16), nullptr);
  EXPECT_EQ(platform::win::IconFromPNG({}, 16), nullptr);
}

}  // namespace
