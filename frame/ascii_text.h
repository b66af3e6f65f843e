// Case-blind comparison as the engine does it for command and folder names:
// ASCII letters fold, nothing else (the C library's is not spelt the same on
// every target, and would follow the locale).
#pragma once

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}
