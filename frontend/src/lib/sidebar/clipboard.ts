// Copying a text from a click: the clipboard interface, or, where it is refused, a
// hidden text field and the document's copy command.

function copyThroughField(text: string): void {
	const field = document.createElement('textarea');
	field.value = text;
	field.setAttribute('readonly', '');
	field.style.position = 'fixed';
	field.style.opacity = '0';
	field.style.pointerEvents = 'none';
	document.body.appendChild(field);
	field.select();
	try {
		document.execCommand('copy');
	} catch {
		// Nothing more to try.
	} finally {
		field.remove();
	}
}

export function copyTitle(title: string, event?: Event): void {
	event?.stopPropagation();
	const clip = navigator.clipboard;
	if (!clip?.writeText) {
		copyThroughField(title);
		return;
	}
	clip.writeText(title).catch(() => copyThroughField(title));
}
