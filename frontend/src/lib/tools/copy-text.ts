// Copying a text for the user: the clipboard, and where the page may not use it, a
// hidden text area and the document's copy command.

/** True when the clipboard took the text. */
export async function writeClipboard(text: string): Promise<boolean> {
	try {
		if (!navigator.clipboard) return false;
		await navigator.clipboard.writeText(text);
		return true;
	} catch {
		return false;
	}
}

/** The clipboard, else the copy command over a hidden text area. */
export async function copyText(text: string): Promise<boolean> {
	if (await writeClipboard(text)) return true;
	const area = document.createElement('textarea');
	area.value = text;
	area.setAttribute('readonly', '');
	area.style.position = 'fixed';
	area.style.opacity = '0';
	area.style.pointerEvents = 'none';
	document.body.appendChild(area);
	try {
		area.select();
		return document.execCommand('copy');
	} catch {
		return false;
	} finally {
		area.remove();
	}
}
