#include "tasks/JniStrings.h"

#include "log/corelog.h"

namespace JniStrings {

bool readString(JNIEnv* env, jstring text, std::string& out) {
    if (!text) return false;
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (!chars) return false;
    out = chars;
    env->ReleaseStringUTFChars(text, chars);
    return true;
}

bool readStrings(JNIEnv* env, std::initializer_list<StringArg> args) {
    for (const StringArg& arg : args) {
        if (!readString(env, arg.first, *arg.second)) {
            VELogError("Jni get string parameters error");
            return false;
        }
    }
    return true;
}

bool readStringArray(JNIEnv* env, jobjectArray array, std::vector<std::string>& out) {
    if (!array) {
        VELogError("Jni get array parameters error");
        return false;
    }
    const jsize length = env->GetArrayLength(array);
    for (jsize i = 0; i < length; ++i) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        std::string text;
        const bool ok = readString(env, element, text);
        if (element) env->DeleteLocalRef(element);
        if (!ok) {
            VELogError("Jni get string parameters error");
            return false;
        }
        out.push_back(std::move(text));
    }
    return true;
}

jstring newString(JNIEnv* env, const std::string& text) { return env->NewStringUTF(text.c_str()); }

}  // namespace JniStrings
