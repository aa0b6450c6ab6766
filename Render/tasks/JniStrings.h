// Java values read by the JNI natives: strings copied and given back at once.
#pragma once

#include <jni.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace JniStrings {

using StringArg = std::pair<jstring, std::string*>;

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
