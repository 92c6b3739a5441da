// The stock application icon.
