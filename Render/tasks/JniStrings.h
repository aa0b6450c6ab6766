// Java values read by the JNI natives: strings copied and given back at once.
// Java's UTF-16 texts become standard UTF-8 (a surrogate pair is one
// character of four bytes) and back; an unpaired surrogate, or a byte
// sequence that is no UTF-8, becomes U+FFFD.
#pragma once

#include <jni.h>

#include <cstddef>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace JniStrings {

using StringArg = std::pair<jstring, std::string*>;

std::string utf8FromUtf16(const char16_t* units, size_t length);
std::u16string utf16FromUtf8(const std::string& text);

// Copies a Java string; false for a null reference or a failed read.
bool readString(JNIEnv* env, jstring text, std::string& out);
// Reads each string in turn; false (logged "Jni get string parameters error")
// at the first that cannot be read.
bool readStrings(JNIEnv* env, std::initializer_list<StringArg> args);
// Reads every element of a String[] in order; false (logged) for a null
// array or element.
bool readStringArray(JNIEnv* env, jobjectArray array, std::vector<std::string>& out);
jstring newString(JNIEnv* env, const std::string& text);

}  // namespace JniStrings
