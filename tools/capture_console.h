// A console that keeps what a run in this process writes, as text (code page 437), instead
// of showing it: the screen of the run bulletix-inspect preview makes, and of the runs tests
// make in process. It has no keyboard and no screen cells; the attribute is only remembered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace bx::tools {

class CaptureConsole : public Console {
 public:
  void Write(std::string_view cp437Text) override { text.append(cp437Text); }
  void SetAttribute(uint8_t attribute) override { attribute_ = attribute; }
  uint8_t Attribute() const override { return attribute_; }
  void HideCursor() override {}
  void ShowCursor() override {}
  bool SaveCells(int, int, int) override { return false; }
  void RestoreCells() override {}
  void DrawAt(int, int, uint8_t, std::string_view) override {}
  void Tone(int, int) override {}
  bool HasKeyboard() const override { return false; }
  bool KeyPressed() override { return false; }
  int ReadKey() override { return -1; }
  void FlushKeys() override {}

  std::string text;  // everything written, in order

 private:
  uint8_t attribute_ = kDosNormalAttribute;
};

}  // namespace bx::tools
