#include "driver/cmdline.h"

#include "compose/rules.h"

#include "platform/bytes.h"
#include "platform/cp437.h"
#include "system/config.h"
#include "system/config_charset.h"
#include "system/config_doorsys.h"
#include "system/errorlog.h"
#include "system/screen_colours.h"
#include "system/stop.h"
#include "system/text.h"

namespace bx::driver {
namespace {

bool IsOption(std::string_view word) { return !word.empty() && (word[0] == '/' || word[0] == '-'); }

// The option letter in upper case (a letter is plain ASCII: "/\x82" is no /E), or 0 for a
// word of one character.
char Letter(std::string_view word) {
  if (word.size() < 2) return 0;
  return AsciiUpper(word[1]);
}

std::string ValueOf(std::string_view word) {
  return word.size() > 3 ? std::string(word.substr(3)) : std::string();
}

std::string InvalidParameter(std::string_view word) { return "Invalid parameter [" + std::string(word) + "]"; }

// A text value (a name, the subject) that goes on over the following words, up to one that
// starts with "/", in the board's character set and cut to its bound there. *i is left on
// the last word consumed. A word starting with "-" does not end the value: -T:John -S:Hi is
// the one name "JOHN -S:HI" (the README says so where the "-" form is introduced).
std::string MultiWordValue(system::RunContext& ctx, const std::vector<std::string>& words, size_t* i,
                           size_t bound, bool name) {
  std::string value = ValueOf(words[*i]);
  while (*i + 1 < words.size() && !(words[*i + 1].size() > 0 && words[*i + 1][0] == '/')) {
    ++*i;
    value += " " + words[*i];
  }
  std::string text = system::ToBoardText(ctx, value);
  // A name never holds a control character (a CR or NUL from a script would be stored in
  // the header and shown by the BBS); they are taken out before the name is cut.
  if (name) text = system::WithoutControls(text);
  return Cut(text, bound);
}

// DOOR and NEW name the caller on line, from the node's DOOR.SYS.
void ApplyDoorNames(RunState& run, std::string& name) {
  if (system::TrimControl(name) == "DOOR") name = Cut(system::ReadDoorSysName(run.ctx, false), wildcat::kNameMax);
  if (system::TrimControl(name) == "NEW") name = Cut(system::ReadDoorSysName(run.ctx, true), wildcat::kNameMax);
}

// The letters of /G, applied in this fixed order whatever their order in the text, so that
// Crash wins over Hold, Immediate over both, and File request over File attach.
void ApplyNetMailFlags(compose::PostRequest& r, std::string_view text) {
  auto has = [&](char c) { return text.find(c) != std::string_view::npos; };
  if (has('P')) r.netMailFlags |= wildcat::kNetPrivate;
  if (has('K')) r.netMailFlags |= wildcat::kNetKillSent;
  if (has('D')) r.netMailFlags |= wildcat::kNetDirect;
  if (has('H')) r.netMailFlags |= wildcat::kNetHold;
  if (has('C')) {
    r.netMailFlags |= wildcat::kNetCrash;
    r.netMailFlags &= uint16_t(~wildcat::kNetHold);
  }
  if (has('I')) {
    r.netMailFlags |= wildcat::kNetImmediate;
    r.netMailFlags &= uint16_t(~(wildcat::kNetCrash | wildcat::kNetHold));
  }
  if (has('F')) {
    r.netMailFlags |= wildcat::kNetFileAttach;
    r.textGiven = true;
  }
  if (has('R')) {
    r.netMailFlags |= wildcat::kNetFileRequest;
    r.netMailFlags &= uint16_t(~wildcat::kNetFileAttach);
    r.textGiven = true;
  }
}

void FirstPass(RunState& run, const std::vector<std::string>& words) {
  compose::PostRequest& r = run.request;
  for (const std::string& word : words) {
    if (!IsOption(word)) continue;
    char letter = Letter(word);
    if (letter == 'C') {
      if (word.size() < 4) ShowUsage(run, InvalidParameter(word));
      uint16_t n = 0;
      if (!system::ParseU16(ValueOf(word), &n)) ShowUsage(run, "Invalid input for Conference number.");
      if (n > uint16_t(run.ctx.makeWild.ConferenceCount() - 1)) {
        ShowUsage(run, "Conference specified exceeds the number set in MakeWild.");
      }
      r.conference = n;
    } else if (letter == 'O') {
      r.ignoreConferenceRules = true;
    }
  }
}

// Checks /A, /R or /P against the target conference's rules (compose/rules.h) and notes it,
// for the check again when /G moves the message to the NetMail conference.
void CheckRule(RunState& run, char option, std::string& checked) {
  const std::string_view refusal =
      compose::OptionRefusal(run.ctx.conference, option, run.request.ignoreConferenceRules);
  if (!refusal.empty()) ShowUsage(run, refusal);
  checked += option;
}

void SecondPass(RunState& run, const std::vector<std::string>& words) {
  compose::PostRequest& r = run.request;
  system::RunContext& ctx = run.ctx;
  bool recipientModeGiven = false;
  auto oneRecipientMode = [&] {
    if (recipientModeGiven) ShowUsage(run, "You may use only one of these options at a time [/T,/L,/M]");
    recipientModeGiven = true;
  };
  bool emptyTextFile = false;
  // The rule checks already passed (A, R, P, in the order given).
  std::string ruleChecks;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsOption(word)) ShowUsage(run, "Invalid switch!");
    switch (Letter(word)) {
      case '?':
        ShowUsage(run, "");
      case 'A':
        CheckRule(run, compose::kRuleAttach, ruleChecks);
        r.attachFile = ValueOf(word);  // a host name, kept whole
        if (!execonfig::FileExists(ctx.host, r.attachFile)) FatalError(ctx, "Unable to locate Attach file : " + r.attachFile, 0);
        break;
      case 'C':
      case 'O':
      case 'D':  // accepted: a message is never split
        break;
      case 'F':
        r.fromName = ctx.caseMap.Upper(MultiWordValue(ctx, words, &i, wildcat::kNameMax, true));
        ApplyDoorNames(run, r.fromName);
        wildcat::SplitNameAddress(r.fromName, r.fromAddress);
        break;
      case 'G': {
        r.netMailFlagText = Cut(ctx.caseMap.Upper(ValueOf(word)), compose::kNetFlagTextMax);
        ApplyNetMailFlags(r, r.netMailFlagText);
        if (!ctx.conference.IsNetMail()) {
          uint16_t netMail = 0;
          if (!system::FindNetMailConference(ctx, &netMail)) FatalError(ctx, "NetMail conference not found!", 0);
          r.conference = netMail;
          const std::string_view refusal =
              compose::FirstOptionRefusal(ctx.conference, ruleChecks, r.ignoreConferenceRules);
          if (!refusal.empty()) ShowUsage(run, refusal);
        }
        break;
      }
      case 'I':
        r.textFile = ValueOf(word);  // a host name, kept whole
        // An empty name ("/I:$FILE" with FILE unset) would post an empty message: only /G
        // with F or R stands for a message without a text file.
        emptyTextFile = r.textFile.empty();
        r.textGiven = true;
        break;
      case 'L':
        oneRecipientMode();
        r.targetLevel = Cut(ValueOf(word), compose::kLevelMax);
        break;
      case 'M':
        oneRecipientMode();
        r.mergeFile = ValueOf(word);  // a host name, kept whole
        break;
      case 'N':
        ChangeProgramName(ctx, run.exeConfig, ValueOf(word));
      case 'P':
        CheckRule(run, compose::kRulePrivate, ruleChecks);
        r.messageFlags |= wildcat::kFlagPrivate;
        break;
      case 'R':
        CheckRule(run, compose::kRuleReceipt, ruleChecks);
        r.messageFlags |= wildcat::kFlagReceipt;
        break;
      case 'S':
        r.subject = MultiWordValue(ctx, words, &i, compose::kSubjectMax, false);
        break;
      case 'T':
        oneRecipientMode();
        r.toName = ctx.caseMap.Upper(MultiWordValue(ctx, words, &i, wildcat::kNameMax, true));
        if (system::TrimControl(r.toName).empty()) ShowUsage(run, "The /T:<to name> parameter needs a name");
        ApplyDoorNames(run, r.toName);
        wildcat::SplitNameAddress(r.toName, r.toAddress);
        break;
      case 'X':
        r.addTagLine = false;
        break;
      default:
        ShowUsage(run, InvalidParameter(word));
    }
  }
  if (emptyTextFile && !(r.netMailFlags & (wildcat::kNetFileAttach | wildcat::kNetFileRequest))) {
    ShowUsage(run, "The /I:<text file> parameter needs a file name");
  }
}

}  // namespace

const std::vector<std::string>& UsageLines() {
  static const std::vector<std::string> kLines = {
      "Usage: BULLETIX [options]",
      "",
      "required: ",
      "  /I:<text file>   The name of the text file containing the message.",
      "",
      "other options are: [defaults]",
      "  /C:<conf number> [0]  The conference number to add the message(s) to.",
      "  /L:<sec level>   Send message to names with the specified security level.",
      "  /L:*             Sends an individual message to ALL USERS.",
      "  /M:<merge file>  Send message to names in an ASCii text merge file.",
      "  /T:<to name>     [ALL]  The name to place in the \"TO\" field.",
      "  /F:<from name>   [Sysop Name]  The name to place in the \"FROM\" field.",
      "  /S:<subject>     [Message from Bulletix]  The subject of the message.",
      "  /A:<attach file> A file to \"attach\" to this message.",
      "  /G:<flags>       Set NetMail flags: P=Private C=Crash H=Hold D=Direct",
      "                   F=File_Attach R=File_Request K=Kill/Sent I=Immediate.",
      "  /D               Disable splitting of messages that are too large.",
      "  /P               Flag the message Private.",
      "  /R               Flag the message for a Return Receipt.",
      "  /O               Ignore default conference flags.",
      "  /X               Suppress the Bulletix tag line.",
      "  /N:<new name>    Change the program name in the configuration area.",
  };
  return kLines;
}

void ShowUsage(RunState& run, std::string_view message) {
  Host& host = run.ctx.host;
  Console& screen = host.Screen();
  screen.SetAttribute(system::kTextAttribute);
  screen.WriteLine();
  if (!message.empty()) {
    screen.SetAttribute(system::kHighlightAttribute);
    screen.Tone(750, 50);
    screen.WriteLine("Command line error - " + std::string(message));
    screen.WriteLine();
    screen.SetAttribute(system::kTextAttribute);
    // Without a keyboard (input not a terminal) nobody can cut the pause short, and a batch
    // job should not wait for nobody: the pause, and the line announcing it, are skipped.
    if (screen.HasKeyboard()) {
      screen.WriteLine("Press any key or wait 5 seconds...");
      // A stop signal cuts the pause short as a key would (the run then ends on the stop).
      for (int waited = 0; waited < 5000 && !screen.KeyPressed() && !system::StopAsked(host); waited += 500) {
        host.SleepMs(500);
      }
    }
  }
  screen.FlushKeys();
  for (const std::string& line : UsageLines()) screen.WriteLine(line);
  screen.SetAttribute(run.savedAttribute);
  throw system::RunEnd{0};
}

void SetRequestDefaults(compose::PostRequest& r, std::string_view sysopName, const CaseMap& caseMap) {
  r = compose::PostRequest{};
  r.fromName = Cut(caseMap.Upper(system::TrimControl(sysopName)), wildcat::kNameMax);
  r.toName = "ALL";
  r.subject = "Message from Bulletix";
  r.messageFlags = wildcat::kFlagReceivable;
}

void ParseCommandLine(RunState& run, const std::vector<std::string>& words) {
  run.request.addTagLine = true;
  run.request.ignoreConferenceRules = false;
  if (words.empty()) ShowUsage(run, "");
  FirstPass(run, words);
  system::ReadConferenceDesc(run.ctx, run.ctx.conference, run.request.conference);
  SecondPass(run, words);
  if (!run.request.textGiven) ShowUsage(run, "The /I:<text file> parameter is required!");
}

}  // namespace bx::driver
