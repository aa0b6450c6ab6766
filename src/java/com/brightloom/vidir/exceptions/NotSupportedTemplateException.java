package com.brightloom.vidir.exceptions;

/** Stand-in of the Java service's exception for templates the engine cannot render. */
public class NotSupportedTemplateException extends Exception {
    public NotSupportedTemplateException(String message) {
        super(message);
    }
}
