// Replaces the page's alert and confirm with the dialog service's command.
