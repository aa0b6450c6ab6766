package com.brightloom.vidir.exceptions;

/** Raised by VideoEngine.nThrowException for a template the engine cannot render. */
public class NotSupportedTemplateException extends Exception {
    public NotSupportedTemplateException(String message) {
        super(message);
    }
}
